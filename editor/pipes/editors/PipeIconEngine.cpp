/*
 * Draws one cached pipe icon for Qt while holding nothing but the icon's id. Painting and size
 * queries both go through pixmap, which tries Qt's global pixmap cache first; on a miss
 * PipeIconCache renders the id into an image, the application style adapts it to the mode, and the
 * result is stored. Id 0 means no icon, as the cache numbers its icons from 1.
 */
#include "pipes/editors/PipeIconEngine.h"

#include "pipes/editors/PipeIconCache.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

void PipeIconEngine::addFile(const QString& fileName, const QSize&, QIcon::Mode, QIcon::State)
{
    bool ok = false;
    // Drops the four characters of ".pie" and reads the rest as hex, so "1f.pie" gives 31. If that
    // fails, the id stays as it was.
    const unsigned id = fileName.left(fileName.size() - 4).toUInt(&ok, 16);
    if (ok)
        m_id = id;
}

QString PipeIconEngine::key() const { return QStringLiteral("pie"); }

QIconEngine* PipeIconEngine::clone() const { return new PipeIconEngine(m_id); }

void PipeIconEngine::virtual_hook(int id, void* data)
{
    if (id == QIconEngine::IsNullHook)
        *static_cast<bool*>(data) = m_id == 0;
    QIconEngine::virtual_hook(id, data);
}

QString PipeIconEngine::key(const QSize& size, QIcon::Mode mode, QIcon::State state) const
{
    // Modes run from 0 to 3, so adding 4 per state keeps every pair distinct: id 31 at 32x40,
    // Normal (0) and Off (1), gives "pie_1f_32x40_4".
    return QStringLiteral("pie_%1_%2x%3_%4")
        .arg(QString::number(m_id, 16), QString::number(size.width()),
             QString::number(size.height()), QString::number(int(mode) + 4 * int(state)));
}

QPixmap PipeIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    const QString cacheKey = key(size, mode, state);
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap))
        return pixmap;

    // The largest size of the canvas's shape that fits: a 40x40 request renders 32x40.
    const QSize target = PipeIconCache::svgSize().scaled(size, Qt::KeepAspectRatio);
    if (target.width() <= 0 || target.height() <= 0)
        return QPixmap();
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!PipeIconCache::instance()->renderIcon(m_id, image))
        return QPixmap();
    pixmap = QPixmap::fromImage(image);

    QStyleOption option;
    option.palette = QApplication::palette();
    const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
    if (!styled.isNull())
        pixmap = styled;
    if (!pixmap.isNull())
        QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

QSize PipeIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    const QPixmap p = pixmap(size, mode, state);
    return p.isNull() ? QSize(-1, -1) : p.size();
}

void PipeIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                           QIcon::State state)
{
    // Rendering uses device pixels and drawing uses the logical rect: 32x40 at ratio 2 takes a
    // 64x80 pixmap.
    QSize size = rect.size();
    if (QPaintDevice* device = painter->device()) {
        // The scaled device pixel ratio (its metric divided by 65536).
        const double ratio = device->devicePixelRatioF();
        size =
            QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
    }
    const QPixmap p = pixmap(size, mode, state);
    painter->drawPixmap(rect, p, p.rect());
}
