#include "pipes/editors/PipeIconCache.h"

#include "pipes/editors/PipeIconEngine.h"
#include "pipes/editors/PipePictures.h"
#include "pipes/PipeNameProvider.h"

#include "foundation/UiHelpers.h"

#include "pipe_library/midi_pipe.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QSvgRenderer>
#include <QTextOption>
#include <QtPlugin>

#include <cmath>

using midilib::pipe_t;

// moc writes the plugin's metadata and this function (QT_STATICPLUGIN).
extern const QStaticPlugin qt_static_plugin_PipeIconCache();

namespace {
// Constructed before main and registered from its constructor, so any use of
// an icon function, which links this file, also links the registration.
PipeIconCache s_cache;

QObject* cacheInstance() { return &s_cache; }

// The shipped caption font is substituted by one that every build host has.
const char* const kCaptionFont = "DejaVu Sans";
const int kWidth = 64;
const int kHeight = 80;
const int kCaptionWidth = 54;
} // namespace

PipeIconCache::PipeIconCache()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Q_INIT_RESOURCE(pipe_icons);
    QStaticPlugin plugin = qt_static_plugin_PipeIconCache();
    plugin.instance = &cacheInstance;
    qRegisterStaticPluginFunction(plugin);
}

PipeIconCache::~PipeIconCache() = default;

PipeIconCache* PipeIconCache::instance() { return &s_cache; }

void PipeIconCache::init(const IPipeNameProvider* provider) { m_provider = provider; }

void PipeIconCache::forget(const IPipeNameProvider* provider)
{
    if (m_provider == provider)
        m_provider = nullptr;
}

QString PipeIconCache::getTextForPipe(pipe_t pipe, bool generic,
                                      const IPipeNameProvider* provider) const
{
    // Without init the built-in names stand in rather than a null provider.
    static const BasePipeNameProvider builtin;
    const IPipeNameProvider* p = provider ? provider : m_provider ? m_provider : &builtin;
    return p->getPipeText(pipe, generic);
}

QIcon PipeIconCache::getIconForPipe(pipe_t pipe, bool generic,
                                    const IPipeNameProvider* provider) const
{
    if (pipe.getType() == 0)
        return QIcon();
    const QString picture = pipe2svg(pipe, generic);
    const QString caption = getTextForPipe(pipe, generic, provider);
    const Key key = makeKey(picture.toStdString(), caption.toStdString());
    const auto found = m_icons.find(key);
    if (found != m_icons.end())
        return found->second;
    const unsigned id = ++m_lastId;
    m_parts.emplace(id, std::make_pair(picture, caption));
    return m_icons.emplace(key, makeIcon(id)).first->second;
}

const QByteArray& PipeIconCache::getSvg(unsigned id) const
{
    const auto built = m_svgs.find(id);
    if (built != m_svgs.end())
        return built->second;
    const auto parts = m_parts.find(id);
    QByteArray& svg = m_svgs[id];
    if (parts != m_parts.end())
        svg = buildSvg(parts->second.first, parts->second.second);
    return svg;
}

bool PipeIconCache::renderIcon(unsigned id, QImage& target) const
{
    const auto parts = m_parts.find(id);
    if (parts == m_parts.end() || target.isNull())
        return false;
    std::unique_ptr<QSvgRenderer>& picture = m_pictures[parts->second.first];
    if (!picture)
        picture = std::make_unique<QSvgRenderer>(parts->second.first);
    QPainter painter(&target);
    // The SVG route maps the 64 x 80 canvas onto the target; the picture
    // drawn itself gives the pixels that its SVG copy gives.
    painter.scale(target.width() / double(kWidth), target.height() / double(kHeight));
    picture->render(&painter, QRectF(0, 0, kWidth, kHeight));
    painter.resetTransform();
    // The renderer draws SVG text in its own way (a large font scaled down);
    // the caption keeps that route to keep those pixels.
    QSvgRenderer(buildSvg(QString(), parts->second.second)).render(&painter);
    return true;
}

QSize PipeIconCache::svgSize() { return QSize(kWidth, kHeight); }

PipeIconCache::Key PipeIconCache::makeKey(const std::string& picture, const std::string& caption)
{
    return Key(picture, caption);
}

QByteArray PipeIconCache::buildSvg(const QString& picture, const QString& caption)
{
    QBuffer buffer;
    if (buffer.open(QIODevice::WriteOnly)) {
        QSvgGenerator generator;
        generator.setSize(svgSize());
        generator.setViewBox(QRect(0, 0, kWidth, kHeight));
        generator.setTitle(QString());
        generator.setDescription(QString());
        generator.setResolution(192);
        generator.setOutputDevice(&buffer);

        QPainter painter(&generator);
        if (!picture.isEmpty())
            QSvgRenderer(picture).render(&painter);

        QBrush brush = painter.brush();
        brush.setStyle(Qt::SolidPattern);
        painter.setBrush(brush);
        QPen pen = painter.pen();
        pen.setWidth(0);
        pen.setStyle(Qt::SolidLine);
        painter.setPen(pen);

        QFont font;
        font.setFamily(QLatin1String(kCaptionFont));
        font.setWeight(QFont::Light);
        font.setItalic(false);
        font.setPixelSize(8);
        const QFontMetricsF metrics(font, &generator);

        QTextOption option(Qt::AlignCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const qreal lineHeight = std::ceil(metrics.height() + metrics.leading());
        const QString text =
            elidedText(caption, font, option, metrics, kCaptionWidth, 2 * lineHeight);

        // Only the line feeds that elidedText put in break the lines; the
        // caption is centred on (32, 68) and drawn slightly enlarged.
        const qreal h = metrics.height();
        painter.setFont(font);
        option.setWrapMode(QTextOption::ManualWrap);
        painter.translate(32, 67);
        painter.scale(1.075, 1.075);
        painter.drawText(QRectF(-kCaptionWidth / 2.0, -h, kCaptionWidth, 2 * h), text, option);
        painter.end();
    }
    QString svg = QString::fromUtf8(buffer.data());
    svg.replace(QLatin1String("width=\"8.46667mm\" height=\"10.5833mm\""),
                QLatin1String("width=\"64px\" height=\"80px\""));
    return svg.toUtf8();
}

QIcon PipeIconCache::makeIcon(unsigned id)
{
    // The engine that the plugin makes for "<hex id>.pie", without Qt's
    // search of its icon-engine plugins for that suffix.
    return QIcon(new PipeIconEngine(id));
}

QIcon PipeIconCache::makeIcon(const QString& fileName)
{
    QIcon icon;
    icon.addFile(fileName, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

QIconEngine* PipeIconCache::create(const QString&) { return new PipeIconEngine(0); }

QIcon pipe2pix(const pipe_t& pipe, bool generic, const IPipeNameProvider* provider)
{
    return PipeIconCache::instance()->getIconForPipe(pipe, generic, provider);
}
