/*
 * Tests how a pipe becomes an icon: a picture is chosen from its type and settings, a caption is
 * merged into that SVG, the text is cached under a numeric id, and an icon engine draws the id as
 * a pixmap. One table of pipes and expected pictures feeds the mapping, resource, pixel and sheet
 * tests. The tests share one PipeIconCache instance and Qt's global pixmap cache, so they compare
 * ids relative to lastId() and remove pixmap keys before a fresh drawing is needed. They need a
 * running QApplication, because pixmaps, the palette and the style are used.
 */
#include "pipes/editors/PipeIconCache.h"
#include "pipes/editors/PipeIconEngine.h"
#include "pipes/editors/PipePictures.h"
#include "test_pipes.h"
#include "pipes/PipeNameProvider.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

using midilib::pipe_t;

namespace {

QString res(const char* file)
{
    return QStringLiteral(":/tolvane_editor/Resources/") + QLatin1String(file);
}

// The two pictures differ only where a source and a modifier share one generic image, as with
// types 13 to 15 and 34 to 37. Elsewhere both fields hold the same name.
struct PictureCase
{
    const char* name;
    pipe_t pipe;
    const char* generic; // picture with `generic` set
    const char* own;     // picture of the pipe's own form
};

// Written out from the product's picture list, one row per type and form.
std::vector<PictureCase> pictureCases()
{
    using namespace std::placeholders;
    // The port is captured by copy, so the setter does not depend on this lambda's parameter. The
    // input rows use ports 3, 4 and 15 and the output rows 0, 7 and 8, which together touch both
    // edges of the MIDI, USB and virtual ranges.
    const auto input = [](uint8_t port) {
        return pipeOf(1, [=](pipe_t& p) { midilib::pipeInputSetSource(p, port); });
    };
    const auto output = [](uint8_t port) {
        return pipeOf(2, [=](pipe_t& p) { midilib::pipeOutputSetDestination(p, port); });
    };
    // The setter comes in as a function pointer, so one helper serves the clock, CC table and CC
    // pipes, whose modifier flag is set by different functions.
    const auto modifier = [](unsigned code, void (*set)(pipe_t&, bool)) {
        return pipeOf(code, [=](pipe_t& p) { set(p, true); });
    };
    // Within type 38 the kind selects the picture: 2 gives degree_to_note.svg, while 0, 1 and the
    // unknown 3 give note_to_degree.svg.
    const auto nlu = [](unsigned char kind) {
        return pipeOf(38, [=](pipe_t& p) { midilib::pipeNLUSetType(p, kind); });
    };
    // A modifier is told apart in two ways. Types 13, 34, 35 and 36 carry a flag, but the LFO has
    // separate types, 14 for the source and 15 for the modifier.
    std::vector<PictureCase> cases = {
        {"input MIDI", input(3), "midi_x.svg", "midi_x.svg"},
        {"input USB", input(4), "pc_x.svg", "pc_x.svg"},
        {"input virtual", input(15), "virt_x.svg", "virt_x.svg"},
        {"output MIDI", output(0), "midi_x.svg", "midi_x.svg"},
        {"output USB", output(7), "pc_x.svg", "pc_x.svg"},
        {"output virtual", output(8), "virt_x.svg", "virt_x.svg"},
        {"note remap", pipeOf(3), "note_remap.svg", "note_remap.svg"},
        {"filter", pipeOf(4), "filter.svg", "filter.svg"},
        {"transpose", pipeOf(5), "transpose.svg", "transpose.svg"},
        {"velocity amp", pipeOf(6), "vel_amp.svg", "vel_amp.svg"},
        {"channel remap", pipeOf(7), "ch_remap.svg", "ch_remap.svg"},
        {"tempo divider", pipeOf(8), "tempo_div.svg", "tempo_div.svg"},
        {"sync delay", pipeOf(9), "sync_delay.svg", "sync_delay.svg"},
        {"harmonizer", pipeOf(10), "harmon.svg", "harmon.svg"},
        {"scale remap", pipeOf(11), "sc_remap.svg", "sc_remap.svg"},
        {"micro scale", pipeOf(12), "mcr_scale.svg", "mcr_scale.svg"},
        {"clock source", pipeOf(13), "clock_hybrid.svg", "clock.svg"},
        {"clock modifier", modifier(13, midilib::pipeBPMSetIsModifier), "clock_hybrid.svg",
         "clock_mod.svg"},
        {"LFO source", pipeOf(14), "cc_lfo_hybrid.svg", "cc_lfo.svg"},
        {"LFO modifier", pipeOf(15), "cc_lfo_hybrid.svg", "cc_lfo_mod.svg"},
        {"sustain", pipeOf(16), "sustain.svg", "sustain.svg"},
        {"channel filter", pipeOf(17), "ch_filter.svg", "ch_filter.svg"},
        {"CC remap", pipeOf(18), "cc_remap.svg", "cc_remap.svg"},
        {"limiter", pipeOf(19), "limiter.svg", "limiter.svg"},
        {"transform", pipeOf(20), "transform.svg", "transform.svg"},
        {"dispatcher", pipeOf(21), "dispatcher.svg", "dispatcher.svg"},
        {"chance", pipeOf(22), "chance.svg", "chance.svg"},
        {"randomizer", pipeOf(23), "random.svg", "random.svg"},
        {"equalizer", pipeOf(24), "equalizer.svg", "equalizer.svg"},
        {"rescale", pipeOf(25), "rescale.svg", "rescale.svg"},
        {"note range filter", pipeOf(26), "note_r_filter.svg", "note_r_filter.svg"},
        {"CC range filter", pipeOf(27), "cc_r_filter.svg", "cc_r_filter.svg"},
        {"channel range filter", pipeOf(28), "ch_r_filter.svg", "ch_r_filter.svg"},
        {"note repeater", pipeOf(29), "repeater.svg", "repeater.svg"},
        {"arpeggiator", pipeOf(30), "arp.svg", "arp.svg"},
        {"delay", pipeOf(31), "delay.svg", "delay.svg"},
        {"note length", pipeOf(32), "n_length.svg", "n_length.svg"},
        {"sync delay ms", pipeOf(33), "ms_delay.svg", "ms_delay.svg"},
        {"CC table source", pipeOf(34), "cc_table_hybrid.svg", "cc_table.svg"},
        {"CC table modifier", modifier(34, midilib::pipeCCBankSetIsModifier), "cc_table_hybrid.svg",
         "cc_table_mod.svg"},
        {"CC source", pipeOf(35), "nrpn_hybrid.svg", "nrpn.svg"},
        {"CC modifier", modifier(35, midilib::pipeCCNRPNSetIsModifier), "nrpn_hybrid.svg",
         "nrpn_mod.svg"},
        {"CC RPN modifier", modifier(36, midilib::pipeCCNRPNSetIsModifier), "nrpn_hybrid.svg",
         "nrpn_mod.svg"},
        {"CC NRPN source", pipeOf(37), "nrpn_hybrid.svg", "nrpn.svg"},
        {"scale remap kind", nlu(0), "note_to_degree.svg", "note_to_degree.svg"},
        {"note to degree", nlu(1), "note_to_degree.svg", "note_to_degree.svg"},
        {"degree to note", nlu(2), "degree_to_note.svg", "degree_to_note.svg"},
        {"unknown note-lookup kind", nlu(3), "note_to_degree.svg", "note_to_degree.svg"},
    };
    // Adds 25 rows, codes 39 to 63, that must fall back to the invalid picture instead of an empty
    // name. They share one trace name, so a failure does not show the code.
    for (unsigned code = 39; code < 64; ++code)
        cases.push_back({"unknown type", pipeOf(code), "invalid.svg", "invalid.svg"});
    return cases;
}

// Type 0 is the exception to the fallback: it yields an empty string in both forms, where an
// unknown type yields invalid.svg.
TEST(PipePictures, EveryTypeInGenericAndOwnForm)
{
    EXPECT_TRUE(pipe2svg(pipeOf(0), true).isEmpty());
    EXPECT_TRUE(pipe2svg(pipeOf(0), false).isEmpty());
    for (const PictureCase& c : pictureCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipe2svg(c.pipe, true), res(c.generic));
        EXPECT_EQ(pipe2svg(c.pipe, false), res(c.own));
    }
    struct Port
    {
        uint8_t port;
        const char* picture;
    };
    // Both ends of each range are checked: 0 to 3 is MIDI, 4 to 7 USB, 8 to 15 virtual, and 16
    // upwards invalid. The port is printed as int because a uint8_t would be streamed as a
    // character.
    for (const Port& p : {Port{0, "midi_x.svg"}, Port{3, "midi_x.svg"}, Port{4, "pc_x.svg"},
                          Port{7, "pc_x.svg"}, Port{8, "virt_x.svg"}, Port{15, "virt_x.svg"},
                          Port{16, "invalid.svg"}, Port{255, "invalid.svg"}}) {
        EXPECT_EQ(createPictureStringForPort(p.port), res(p.picture)) << int(p.port);
    }
}

// Every picture that the table names, once.
std::set<QString> namedPictures()
{
    // The set removes the many repeats, and its sorted order also fixes the tile order of the
    // sheet test.
    std::set<QString> pictures;
    for (const PictureCase& c : pictureCases()) {
        pictures.insert(res(c.generic));
        pictures.insert(res(c.own));
    }
    // Port 16 gives invalid.svg, which the unknown types have already added, so this insertion
    // leaves the count as it is.
    pictures.insert(createPictureStringForPort(16));
    return pictures;
}

TEST(PipePictures, EveryNamedPictureIsAValidResourceOfThatSize)
{
    const std::set<QString> pictures = namedPictures();
    // Of the 46, types 3 to 12 give 10 and types 16 to 33 give 18. The ports add 3, the clock,
    // LFO, CC table and CC groups 3 each, type 38 adds 2 and the invalid picture 1. A new picture
    // in the table changes this number.
    EXPECT_EQ(pictures.size(), 46u);
    for (const QString& picture : pictures) {
        SCOPED_TRACE(picture.toStdString());
        QSvgRenderer renderer(picture);
        EXPECT_TRUE(renderer.isValid());
        // The size calculations in the later tests rest on this 64 x 80 base.
        EXPECT_EQ(renderer.defaultSize(), QSize(64, 80));
    }
    // Comparing with the directory catches the opposite mistake: an SVG added to the resources
    // that no table row names.
    EXPECT_EQ(QDir(QStringLiteral(":/tolvane_editor/Resources"))
                      .entryList({QStringLiteral("*.svg")})
                      .size()
                  - 1,
              int(pictures.size()))
        << "only the foundation's arrow besides the pipe pictures";
}

TEST(PipeIconCache, EverySvgDeclaresPixelSize)
{
    for (const QString& picture : namedPictures()) {
        SCOPED_TRACE(picture.toStdString());
        // buildSvg returns the text directly, so this loop needs no icon and no id.
        const QByteArray svg = PipeIconCache::buildSvg(picture, QStringLiteral("CAPTION"));
        EXPECT_TRUE(svg.contains("width=\"64px\" height=\"80px\""));
        // No attribute may end in millimetres; the size has to be stated in pixels.
        EXPECT_FALSE(svg.contains("mm\""));
        QSvgRenderer renderer(svg);
        EXPECT_TRUE(renderer.isValid());
    }
}

// Captions that the test sets, by port; other pipes keep the built-in text.
class RenamingProvider : public BasePipeNameProvider
{
public:
    // Changing this field between two calls simulates a user renaming a port.
    QString inputName = QStringLiteral("KEYS");
    // Only the own form of type 1 is renamed. The generic form of an input still goes to the base
    // class, so it keeps a caption such as "FROM MIDI".
    QString getPipeText(pipe_t pipe, bool generic) const override
    {
        return pipe.getType() == 1 && !generic ? inputName
                                               : BasePipeNameProvider::getPipeText(pipe, generic);
    }
};

TEST(PipeIconCache, IdenticalPipesShareOneIconAndRenamingMakesANewOne)
{
    RenamingProvider provider;
    PipeIconCache* cache = PipeIconCache::instance();
    const pipe_t a = pipeOf(1, [](pipe_t& p) { midilib::pipeInputSetSource(p, 2); });
    pipe_t b = a;
    b.data[5] = 0x55; // another pipe of the same picture and caption

    // The cache outlives each test, so absolute ids depend on what ran earlier. The first step of
    // one also requires that midi_x.svg with the caption "KEYS" has not been cached before.
    const unsigned before = cache->lastId();
    const QIcon first = cache->getIconForPipe(a, false, &provider);
    EXPECT_EQ(cache->lastId(), before + 1);
    // The second request goes through the free function, which must reach the same cache. The
    // changed data byte must not matter, since picture and caption are equal.
    const QIcon second = pipe2pix(b, false, &provider);
    EXPECT_EQ(cache->lastId(), before + 1);
    // Equal cache keys show that both QIcon objects share the same data, not merely that they look
    // alike.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());

    provider.inputName = QStringLiteral("DRUMS");
    // The pipe is the same as in the first call, so the new id comes from the caption alone. This
    // is what makes a rename visible without clearing the cache.
    const QIcon renamed = cache->getIconForPipe(a, false, &provider);
    EXPECT_EQ(cache->lastId(), before + 2);
    EXPECT_NE(renamed.cacheKey(), first.cacheKey());
    EXPECT_TRUE(cache->getSvg(before + 2).contains("DRUMS"));

    // An empty pipe gets a null icon and must not use up an id.
    EXPECT_TRUE(cache->getIconForPipe(pipeOf(0), false, &provider).isNull());
    EXPECT_EQ(cache->lastId(), before + 2);
}

TEST(PipeIconCache, GenericCaptionsAndPictures)
{
    BasePipeNameProvider provider;
    const pipe_t input = pipeOf(1, [](pipe_t& p) { midilib::pipeInputSetSource(p, 2); });
    EXPECT_EQ(PipeIconCache::instance()->getTextForPipe(input, true, &provider),
              QStringLiteral("FROM MIDI"));
    // The modifier flag is set, but the generic form is requested, so the flag must not stop the
    // caption from reading "CLOCK".
    const pipe_t clock = pipeOf(13, [](pipe_t& p) { midilib::pipeBPMSetIsModifier(p, true); });
    const QIcon icon = pipe2pix(clock, true, &provider);
    EXPECT_FALSE(icon.isNull());
    // lastId() belongs to this icon only if the call above created it. A generic clock icon cached
    // earlier would leave lastId() at some other icon.
    EXPECT_TRUE(
        PipeIconCache::instance()->getSvg(PipeIconCache::instance()->lastId()).contains("CLOCK"));
}

TEST(PipeIconEngine, FileNamesAreHexIds)
{
    PipeIconEngine engine;
    // The base name is read as hexadecimal: "ff" is 15 * 16 + 15 = 255. "zz" has no hex digits, so
    // its engine keeps id 0, which counts as null.
    engine.addFile(QStringLiteral("ff.pie"), QSize(), QIcon::Normal, QIcon::Off);
    EXPECT_EQ(engine.id(), 255u);
    PipeIconEngine bad;
    bad.addFile(QStringLiteral("zz.pie"), QSize(), QIcon::Normal, QIcon::Off);
    EXPECT_EQ(bad.id(), 0u);
    EXPECT_TRUE(bad.isNull());
    EXPECT_FALSE(engine.isNull());
    EXPECT_EQ(engine.key(), QStringLiteral("pie"));
    // clone() hands ownership to the caller, hence the unique_ptr. The cast is needed because the
    // base class has no id().
    std::unique_ptr<QIconEngine> copy(engine.clone());
    EXPECT_EQ(static_cast<PipeIconEngine*>(copy.get())->id(), 255u);

    EXPECT_FALSE(PipeIconCache::makeIcon(255).isNull());
    EXPECT_TRUE(PipeIconCache::makeIcon(QStringLiteral("zz.pie")).isNull());

    // By id and by file name through the plugin: the same engine and pixels.
    pipe2pix(pipeOf(9), false, nullptr);
    const unsigned id = PipeIconCache::instance()->lastId();
    const QIcon byId = PipeIconCache::makeIcon(id);
    // The id is written back in base 16 to match how the engine reads it; 255 would become
    // "ff.pie".
    const QIcon byName = PipeIconCache::makeIcon(QString::number(id, 16) + QStringLiteral(".pie"));
    const QString cached = PipeIconEngine(id).key(QSize(64, 80), QIcon::Normal, QIcon::Off);
    QPixmapCache::remove(cached);
    const QImage drawnById = byId.pixmap(QSize(64, 80)).toImage();
    // Both icons use the same pixmap key. Without this second removal the icon made by name would
    // return the pixmap just drawn by id, and the comparison would prove nothing.
    QPixmapCache::remove(cached);
    EXPECT_FALSE(drawnById.isNull());
    EXPECT_EQ(drawnById, byName.pixmap(QSize(64, 80)).toImage());
}

TEST(PipeIconEngine, IsFoundAsAStaticPluginOfThisBinary)
{
    // The plugin instance Qt holds must be the cache object itself; a second object would have its
    // own ids and SVG texts.
    EXPECT_TRUE(QPluginLoader::staticInstances().contains(PipeIconCache::instance()));
    // A plain QIcon of a ".pie" file goes through the engine: a real id
    // renders the cached SVG, a bad name gives a null icon.
    const QIcon made = pipe2pix(pipeOf(5), false, nullptr);
    // Qt picks the engine from the file suffix, so no file with this name has to exist on disk.
    const QIcon plain(QString::number(PipeIconCache::instance()->lastId(), 16)
                      + QStringLiteral(".pie"));
    EXPECT_FALSE(plain.pixmap(QSize(64, 80)).isNull());
    EXPECT_TRUE(QIcon(QStringLiteral("zz.pie")).isNull());
    EXPECT_FALSE(made.isNull());
}

TEST(PipeIconEngine, PixmapKeepsTheAspectAndIsCached)
{
    pipe2pix(pipeOf(6), false, nullptr);
    PipeIconEngine engine(PipeIconCache::instance()->lastId());
    const QString key = engine.key(QSize(32, 32), QIcon::Normal, QIcon::Off);
    // The key holds the requested size, not the fitted one. With Qt's values Normal 0, Disabled 1,
    // On 0 and Off 1, this ending and the one checked below both match mode + 4 * state.
    EXPECT_TRUE(key.endsWith(QStringLiteral("_32x32_4"))) << key.toStdString();
    EXPECT_TRUE(key.startsWith(QStringLiteral("pie_%1_").arg(engine.id(), 0, 16)));
    // Clears any earlier entry, so that the find() below can only succeed through the pixmap()
    // call that follows.
    QPixmapCache::remove(key);

    const QPixmap pixmap = engine.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off);
    // The height limits the fit: 32 * 64 / 80 is 25.6, which integer division cuts to 25.
    EXPECT_EQ(pixmap.size(), QSize(25, 32));
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find(key, &cached));
    EXPECT_EQ(engine.actualSize(QSize(32, 32), QIcon::Normal, QIcon::Off), QSize(25, 32));

    const QString disabled = engine.key(QSize(32, 32), QIcon::Disabled, QIcon::On);
    EXPECT_TRUE(disabled.endsWith(QStringLiteral("_32x32_1"))) << "Disabled is 1, On is 0";

    // This id is not zero but is assumed to be absent from the cache. Such an engine must answer
    // with a null pixmap and an invalid size instead of failing.
    PipeIconEngine empty(0xFFFFFF);
    EXPECT_TRUE(empty.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off).isNull());
    EXPECT_EQ(empty.actualSize(QSize(32, 32), QIcon::Normal, QIcon::Off), QSize(-1, -1));
}

// The SVG route: the icon's SVG text rendered as the views get it, scaled to
// fit the size with its aspect kept, then the style's form of the mode.
QImage svgRouteImage(const QString& picture, const QString& caption, const QSize& size,
                     QIcon::Mode mode)
{
    // Builds the SVG anew and bypasses both caches, so the reference image does not depend on the
    // code path it is compared with.
    QSvgRenderer renderer(PipeIconCache::buildSvg(picture, caption));
    QImage image(renderer.defaultSize().scaled(size, Qt::KeepAspectRatio),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the SVG need not cover every pixel.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is copied into a pixmap.
        QPainter painter(&image);
        renderer.render(&painter);
    }
    QStyleOption option;
    option.palette = QApplication::palette();
    const QPixmap styled =
        QApplication::style()->generatedIconPixmap(mode, QPixmap::fromImage(image), &option);
    // If the style returns no pixmap, the unstyled image stands in. The fixed format matters
    // because images of different formats do not compare equal.
    return (styled.isNull() ? QPixmap::fromImage(image) : styled)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Every type's icon, generic and of its own form, at the sizes of the palette,
// the grid and a drag at every zoom (64 x 80 times 0.5 to 2), in the modes
// the views draw: the pixels of the SVG route, and the SVG text unchanged.
// Inputs also with a caption of two lines, elided.
TEST(PipeIconEngine, EveryIconAtEveryViewSizeHasTheSvgRoutesPixels)
{
    BasePipeNameProvider builtin;
    RenamingProvider renamed;
    renamed.inputName =
        QStringLiteral("A VERY LONG PORT NAME THAT CANNOT FIT INTO TWO SHORT LINES");
    // A square one too, whose target keeps the aspect (25 x 32).
    std::vector<QSize> sizes = {QSize(32, 32)};
    // All seven sizes come out whole, so integer division loses nothing: 75 percent gives 48 x 60
    // and 175 percent gives 112 x 140.
    for (const int percent : {50, 75, 100, 125, 150, 175, 200})
        sizes.emplace_back(64 * percent / 100, 80 * percent / 100);
    PipeIconCache* cache = PipeIconCache::instance();
    // Pairs already drawn are skipped. The renaming provider changes only the own form of inputs,
    // so most of its pairs repeat those of the built-in one.
    std::set<std::pair<QString, QString>> seen;
    for (const PictureCase& c : pictureCases()) {
        for (const IPipeNameProvider* names : {static_cast<const IPipeNameProvider*>(&builtin),
                                               static_cast<const IPipeNameProvider*>(&renamed)}) {
            const IPipeNameProvider& provider = *names;
            for (const bool generic : {true, false}) {
                const QString picture = pipe2svg(c.pipe, generic);
                const QString caption = cache->getTextForPipe(c.pipe, generic, &provider);
                if (!seen.insert({picture, caption}).second)
                    continue;
                SCOPED_TRACE(std::string(c.name) + (generic ? " generic" : " own"));
                const unsigned before = cache->lastId();
                const QIcon icon = pipe2pix(c.pipe, generic, &provider);
                ASSERT_FALSE(icon.isNull());
                for (const QSize& size : sizes) {
                    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
                        SCOPED_TRACE(size.width());
                        SCOPED_TRACE(int(mode));
                        const QImage drawn =
                            icon.pixmap(size, mode, QIcon::Off)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
                        // Sizes are asserted first, so a wrong size is reported as such and not as
                        // a pixel difference.
                        ASSERT_EQ(drawn.size(), QSize(64, 80).scaled(size, Qt::KeepAspectRatio));
                        EXPECT_TRUE(drawn == svgRouteImage(picture, caption, size, mode));
                    }
                }
                // The stored text is compared only if this call added an icon. For a pair cached
                // by an earlier test, lastId() would name a different icon.
                if (cache->lastId() == before + 1) {
                    EXPECT_EQ(cache->getSvg(cache->lastId()),
                              PipeIconCache::buildSvg(picture, caption));
                }
            }
        }
    }
    // Guards against a loop that passes because nearly everything was skipped as a duplicate.
    EXPECT_GT(seen.size(), 50u);
}

// The caption's lines as the generator wrote them.
QStringList captionLines(const QByteArray& svg)
{
    // Matches only text elements without nested tags, since the capture stops at the first "<".
    // Being static, the pattern is built once.
    static const QRegularExpression text(QStringLiteral("<text[^>]*>([^<]*)</text>"));
    QStringList lines;
    auto it = text.globalMatch(QString::fromUtf8(svg));
    while (it.hasNext())
        lines << it.next().captured(1).trimmed();
    return lines;
}

TEST(PipeIconCache, LongCaptionIsElidedInItsSecondLine)
{
    const QByteArray shortSvg = PipeIconCache::buildSvg(res("delay.svg"), QStringLiteral("DELAY"));
    EXPECT_EQ(captionLines(shortSvg), QStringList{QStringLiteral("DELAY")});

    const QByteArray longSvg = PipeIconCache::buildSvg(
        res("delay.svg"),
        QStringLiteral("A VERY LONG PORT NAME THAT CANNOT FIT INTO TWO SHORT LINES"));
    const QStringList lines = captionLines(longSvg);
    // This must be an assert, because lines.at(1) below is out of bounds if the caption was not
    // split.
    ASSERT_EQ(lines.size(), 2) << longSvg.toStdString();
    EXPECT_FALSE(lines.at(0).endsWith(QChar(0x2026)));
    // U+2026 is the single ellipsis character, not three dots. It may end the second line only;
    // the first is broken without a mark.
    EXPECT_TRUE(lines.at(1).endsWith(QChar(0x2026))) << lines.at(1).toStdString();
}

TEST(PipeIconCache, WritesASheetOfEveryPicture)
{
    const std::set<QString> pictures = namedPictures();
    const int columns = 8;
    // Rounds up so that a partly filled last row gets its space: 46 pictures give (46 + 7) / 8 = 6
    // rows.
    const int rows = (int(pictures.size()) + columns - 1) / columns;
    // Each cell is 72 x 88, a 64 x 80 tile with a margin of 4 pixels on each side.
    QImage sheet(columns * 72, rows * 88, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        int i = 0;
        for (const QString& picture : pictures) {
            // The caption comes from the file name, so "ms_delay.svg" is labelled "MS DELAY" and a
            // tile can be traced back to its resource.
            const QString caption =
                QFileInfo(picture).baseName().toUpper().replace(QLatin1Char('_'), QLatin1Char(' '));
            QSvgRenderer renderer(PipeIconCache::buildSvg(picture, caption));
            // Tiles fill row by row: index 9 lands in column 1 of row 1, with its corner at (76,
            // 92).
            renderer.render(&painter,
                            QRectF((i % columns) * 72 + 4, (i / columns) * 88 + 4, 64, 80));
            ++i;
        }
    }
    // The sheet is written to the working directory, which must be writable, and the test leaves
    // it there for viewing.
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("pipe_icons_sheet.png"));
    ASSERT_TRUE(sheet.save(path));
    EXPECT_TRUE(QFile::exists(path));
    // The first tile starts at (4, 4), so this pixel lies 10 pixels inside it, clear of the white
    // margin.
    EXPECT_NE(sheet.pixel(14, 14), QColor(Qt::white).rgb()) << "the first tile is drawn";
}

} // namespace
