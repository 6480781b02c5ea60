/*
 * Converts a preset's comments to and from their byte format and works out the room they take.
 * Sizes are counted in UTF-8 bytes, so the space figures agree with what serialize writes. 0xFF
 * can end a text because UTF-8 never contains that byte.
 */
#include "device/annotations.h"

namespace {

// UTF-8 as it stands: QString::fromUtf8 drops a U+FEFF that the text starts
// with, as a byte-order mark, but a comment's U+FEFF is one of its characters.
QString fromUtf8WithoutHeader(const char* bytes, int size)
{
    QString text;
    // Loops because fromUtf8 would drop the next leading mark too: EF BB BF 41 gives U+FEFF and
    // "A".
    while (size >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF') {
        text.append(QChar(0xFEFF));
        bytes += 3;
        size -= 3;
    }
    return text + QString::fromUtf8(bytes, size);
}

} // namespace

unsigned long Annotations::getSpaceRequired() const
{
    unsigned long required = 1;
    for (const QString& text : m_comments)
        required += static_cast<unsigned long>(text.toUtf8().size()) + 3;
    return required;
}

unsigned long Annotations::getRemainingSpace(unsigned long limit) const
{
    const unsigned long required = getSpaceRequired();
    // Room for one more comment's text, its 3 trailing bytes already taken off: with no comments
    // and a limit of 10, 6 bytes remain.
    if (limit > 3 && limit - 3 > required)
        return limit - 3 - required;
    return 0;
}

unsigned long Annotations::getRemainingSpaceRaw(unsigned long limit) const
{
    const unsigned long required = getSpaceRequired();
    return limit >= required ? limit - required : 0;
}

QByteArray Annotations::serialize(unsigned long limit) const
{
    QByteArray out(1, '\0');
    unsigned long size = 1;
    int written = 0;
    for (auto it = m_comments.cbegin(); it != m_comments.cend() && written < MAX_COUNT; ++it) {
        const QByteArray text = it.value().toUtf8();
        if (size + static_cast<unsigned long>(text.size()) + 3 > limit)
            break;
        out += text;
        out += char(0xFF);
        out += char(it.key() >> 8);
        out += char(it.key() & 0xFF);
        size += static_cast<unsigned long>(text.size()) + 3;
        ++written;
    }
    // The count is known only after the loop, which may stop early.
    out[0] = char(written);
    return out;
}

void Annotations::deserialize(const QByteArray& bytes, bool* ok)
{
    bool good = false;
    m_comments.clear();
    if (bytes.isEmpty()) {
        if (ok)
            *ok = false;
        return;
    }
    const int n = uchar(bytes[0]);
    if (n == 0 || bytes.size() == 1) {
        if (ok)
            *ok = n == 0;
        return;
    }
    int pos = 1;
    int parsed = 0;
    for (;;) {
        const int end = bytes.indexOf(char(0xFF), pos);
        if (end < 0 || bytes.size() - end - 1 < 2)
            break;
        const quint16 key = quint16(uchar(bytes[end + 1]) << 8 | uchar(bytes[end + 2]));
        m_comments.insert(key, fromUtf8WithoutHeader(bytes.constData() + pos, end - pos));
        if (++parsed == n) {
            good = true;
            break;
        }
        // Steps over the key bytes, which may themselves be 0xFF. On a failure, the comments
        // parsed so far stay.
        pos = end + 3;
        if (pos >= bytes.size())
            break;
    }
    if (ok)
        *ok = good;
}
