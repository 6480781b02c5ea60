/*
 * Draws a port's pipe icon with a caption into a graphics scene, at the dialog's scale and the
 * screen's pixel density. fitPortPreview sizes the view once; showPortPreview renders SVG to a
 * pixmap on each call.
 */
#include "dialogs/PortPreview.h"

#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/editors/PipeIconCache.h"
#include "pipes/editors/PipePictures.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>

namespace {
int rounded(double value) { return int(std::lround(value)); }
} // namespace

void fitPortPreview(QGraphicsView& view, const QWidget& dialog)
{
    const double scale = EditorApp::getScaleFactor(&dialog);
    // The frame takes space on both sides. With scale 1.5 and a frame width of 1 the view is 98 x
    // 122, leaving 96 x 120 for the icon.
    const int frame = 2 * view.frameWidth();
    view.setFixedSize(rounded(64 * scale) + frame, rounded(80 * scale) + frame);
}

void showPortPreview(QGraphicsScene& scene, const QGraphicsView& view, const QWidget& dialog,
                     uint8_t port, const QString& name)
{
    // pipe2svg names the picture's resource; buildSvg reads it from there.
    const QString picture = pipe2svg(midilib::MidiPipeFactory::createInput(port), false);
    if (picture.isEmpty())
        return;
    const QByteArray svg = PipeIconCache::buildSvg(picture, name);
    scene.clear();
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return;
    QSizeF size = renderer.defaultSize();
    if (!size.isNull())
        size *= EditorApp::getScaleFactor(&dialog);
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // The image has device pixels and the pixmap is told the ratio: 64 x 80 at ratio 2 is drawn as
    // 128 x 160 and still covers 64 x 80 in the scene.
    const qreal ratio = view.viewport()->devicePixelRatioF();
    QImage image(rounded(size.width() * ratio), rounded(size.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    scene.addPixmap(pixmap);
}
