#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QIconEnginePlugin>
#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace midilib {
struct pipe_t;
}
class IPipeNameProvider;
class QImage;
class QSvgRenderer;

// The process-wide store of pipe icons: one SVG (picture and caption) per
// distinct pair, kept for the life of the process, handed to Qt through the
// icon-engine plugin "pie" that this object also is. An icon's SVG text is
// built when getSvg first asks for it; renderings draw the picture itself and
// only the caption through the SVG route, with the same pixels.
class PipeIconCache : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QIconEngineFactoryInterface" FILE "pie.json")
public:
    using Key = std::pair<std::string, std::string>; // picture, caption (UTF-8)

    PipeIconCache();
    ~PipeIconCache() override;

    static PipeIconCache* instance();
    // The default name provider (the main window); not owned.
    void init(const IPipeNameProvider* provider);
    // Called by a provider that goes away: the default falls back to the
    // built-in names if it was that one.
    void forget(const IPipeNameProvider* provider);

    // Null for type code 0; a null `provider` means the default one.
    QIcon getIconForPipe(midilib::pipe_t pipe, bool generic,
                         const IPipeNameProvider* provider) const;
    QString getTextForPipe(midilib::pipe_t pipe, bool generic,
                           const IPipeNameProvider* provider) const;
    // Built on the first call for an id; an id without SVG gets an empty entry.
    const QByteArray& getSvg(unsigned id) const;
    // The pixels of getSvg(id) rendered to fill `target`: false for an id
    // without SVG or an empty target.
    bool renderIcon(unsigned id, QImage& target) const;
    // The id of the newest SVG; ids start at 1 and are never reused.
    unsigned lastId() const { return m_lastId; }

    static Key makeKey(const std::string& picture, const std::string& caption);
    // The size of every icon's SVG canvas, 64 x 80.
    static QSize svgSize();
    // The 64 x 80 SVG of a picture with its caption in the lower part.
    static QByteArray buildSvg(const QString& picture, const QString& caption);
    // An icon bound to SVG `id`: the engine the plugin makes for the file
    // name "<hex id>.pie", made directly; the file-name form goes through
    // Qt's search of its icon-engine plugins.
    static QIcon makeIcon(unsigned id);
    static QIcon makeIcon(const QString& fileName);

    QIconEngine* create(const QString& fileName = QString()) override;

private:
    struct KeyHash
    {
        size_t operator()(const Key& k) const
        {
            return std::hash<std::string>()(k.first) ^ std::hash<std::string>()(k.second);
        }
    };

    const IPipeNameProvider* m_provider = nullptr;
    // The const getters fill the caches.
    mutable unsigned m_lastId = 0;
    mutable std::map<unsigned, QByteArray> m_svgs;
    // Picture and caption of every id.
    mutable std::map<unsigned, std::pair<QString, QString>> m_parts;
    // The parsed pictures, by resource name.
    mutable std::map<QString, std::unique_ptr<QSvgRenderer>> m_pictures;
    mutable std::unordered_map<Key, QIcon, KeyHash> m_icons;
};

// The icon of a pipe, the entry point for views.
QIcon pipe2pix(const midilib::pipe_t& pipe, bool generic, const IPipeNameProvider* provider);
