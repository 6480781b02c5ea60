// The Note Repeater's row of dots sits inside its tile, centred.

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

QRect boundsOf(const QImage& image, const std::function<bool(QRgb)>& wanted)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (wanted(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST(RepeaterIcon, DotsAreCentredInsideTheTile)
{
    QSvgRenderer renderer(QStringLiteral(":/tolvane_editor/Resources/repeater.svg"));
    ASSERT_TRUE(renderer.isValid());
    QImage image(64, 80, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();

    const QRect tile = boundsOf(image, [](QRgb p) { return qAlpha(p) > 200; });
    const QRect dots = boundsOf(image, [](QRgb p) {
        return qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
    });
    ASSERT_FALSE(tile.isEmpty());
    ASSERT_FALSE(dots.isEmpty());
    // Clear of the tile's edge and rounded corners on both sides...
    EXPECT_GE(dots.left() - tile.left(), 4) << "left gap";
    EXPECT_GE(tile.right() - dots.right(), 4) << "right gap";
    // ...and as far from one side as from the other.
    EXPECT_LE(std::abs((dots.left() - tile.left()) - (tile.right() - dots.right())), 1);
    EXPECT_LE(std::abs((dots.top() - tile.top()) - (tile.bottom() - dots.bottom())), 1);
}

} // namespace
