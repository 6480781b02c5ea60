#pragma once
#include <QString>

namespace tvaccount {

// Installation identifiers and assistant access tokens are these prefixes
// and 43 base64url characters; the account service issues them so.
inline constexpr char INSTALLATION_ID_PREFIX[] = "ins_";
inline constexpr char ACCESS_TOKEN_PREFIX[] = "dat_";
constexpr int RANDOM_ID_CHARACTERS = 43;

// Whether `text` is `prefix` followed by exactly 43 characters of A-Z, a-z,
// 0-9, "-" and "_", and nothing else.
inline bool hasIdForm(const QString& text, const QString& prefix)
{
    if (text.size() != prefix.size() + RANDOM_ID_CHARACTERS || !text.startsWith(prefix))
        return false;
    for (int i = prefix.size(); i < text.size(); ++i) {
        const ushort c = text[i].unicode();
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                              || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!alphabet)
            return false;
    }
    return true;
}

} // namespace tvaccount
