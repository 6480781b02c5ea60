#pragma once

#include <QString>

// The texts the account menu makes from names: the installation name this
// computer signs in with, the rename dialog's rule and menu-safe names.
namespace accountui {

// The longest name the account service takes, in UTF-8 bytes.
inline constexpr int ComputerNameMaxBytes = 120;

// "<host> · Linux" from the machine's host name, trimmed and without
// control characters, cut so that the whole name fits ComputerNameMaxBytes;
// "Linux computer" when nothing of the host name is left.
QString installationNameForHost(const QString& hostName);

// Whether a rename to `text` may be sent: trimmed, neither blank nor
// `current`, and no control character anywhere.
bool acceptableComputerName(const QString& text, const QString& current);

// `text` shown literally in a menu item: every "&" doubled.
QString literalMenuText(const QString& text);

} // namespace accountui
