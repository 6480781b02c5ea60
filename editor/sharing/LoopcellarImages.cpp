/*
 * Decodes artwork within fixed limits, cuts square thumbnails from it and turns HTML into plain
 * text. The functions share no state, and the image functions report failure through a null image.
 */
#include "sharing/LoopcellarImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>

namespace lcimages {

QImage decodeArtwork(const QByteArray& data)
{
    if (data.isEmpty() || std::size_t(data.size()) > MAX_ARTWORK_BYTES)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the announced size before the pixels are decoded, so an oversized image is refused
    // before memory is spent on it.
    const QSize size = reader.size();
    // A reader that cannot tell the size first is not trusted with the data.
    if (!size.isValid() || size.width() > MAX_ARTWORK_SIDE || size.height() > MAX_ARTWORK_SIDE)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    // Checks the real result as well, as it need not match the announced size.
    if (image.width() > MAX_ARTWORK_SIDE || image.height() > MAX_ARTWORK_SIDE)
        return {};
    return image;
}

QImage thumbnailImage(const QImage& artwork)
{
    const int w = artwork.width();
    const int h = artwork.height();
    if (artwork.isNull() || w == 0 || h == 0)
        return {};
    // Brings the shorter side to 160. For 640 x 480 the factor is 1/3, the scaled size 213 x 160,
    // and the crop starts at x = 106 - 80 = 26 and y = 0.
    const float f = 160.0f / float(std::min(w, h));
    const int sw = int(std::lround(double(float(w) * f)));
    const int sh = int(std::lround(double(float(h) * f)));
    const QImage scaled = artwork.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int cx = sw / 2;
    const int cy = sh / 2;
    return scaled.copy(cx - 80, cy - 80, 160, 160);
}

std::string htmlToPlainText(const std::string& html)
{
    const QString text =
        QTextDocumentFragment::fromHtml(QString::fromUtf8(html.data(), int(html.size())))
            .toPlainText();
    return text.toUtf8().toStdString();
}

} // namespace lcimages
