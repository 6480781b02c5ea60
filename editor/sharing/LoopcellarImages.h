#pragma once

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <string>

// Artwork handling shared by the model's tasks. Artwork comes from the
// network, so it is decoded only within fixed bounds.
namespace lcimages {

// Bytes and pixel dimensions beyond these are refused undecoded.
inline constexpr std::size_t MAX_ARTWORK_BYTES = 8u << 20;
inline constexpr int MAX_ARTWORK_SIDE = 4096;

// The image, or a null image for data that is too large, not an image, or
// announces more pixels than allowed. Safe on any thread.
QImage decodeArtwork(const QByteArray& data);
// The 160 x 160 centre crop of the artwork scaled so that its shorter side
// is 160; null for an empty image. The caller turns it into a pixmap of
// device pixel ratio 2 on the GUI thread.
QImage thumbnailImage(const QImage& artwork);
// UTF-8 HTML as UTF-8 plain text.
std::string htmlToPlainText(const std::string& html);

} // namespace lcimages
