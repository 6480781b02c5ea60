// Writes the help pages and the example presets:
//   tv_resource_gen <doc sources> <doc output> <examples output>
// Topic pages are the Markdown sources rendered; each pipe type's page lists
// its parameters as the type model defines them, so the help never disagrees
// with the editor; the examples are written through the document's save.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/Markdown.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/IModelPipeOwner.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/editors/PipeHelp.h"
#include "pipes/models/ModelPipeFactory.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QUndoStack>

#include <cstdio>
#include <functional>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// The title is escaped here but the body goes in as it is, so callers must escape the text they
// put into it. Passing both to one arg call replaces them in a single pass, so a "%2" inside the
// title isn't taken for a placeholder.
QString page(const QString& title, const QString& body)
{
    return QStringLiteral("<html><head><meta charset=\"utf-8\"/><title>%1</title>"
                          "<link rel=\"stylesheet\" type=\"text/css\" href=\"help.css\"/>"
                          "</head><body>%2</body></html>\n")
        .arg(title.toHtmlEscaped(), body);
}

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result of write isn't needed: QSaveFile remembers a failed write and commit then returns
    // false. The target is replaced only by a successful commit, so a failure keeps the earlier
    // file.
    file.write(text.toUtf8());
    return file.commit();
}

// What a value can be, as the properties pane would offer it.
QString describeValue(const QVariant& value)
{
    // Custom metatype ids are assigned at run time, so they are compared one after another and
    // can't be switch labels. The match is exact, and a type not listed here gives an empty text.
    const int type = value.userType();
    if (type == qMetaTypeId<IntegerValue>()) {
        const IntegerValue v = value.value<IntegerValue>().ordered();
        return QStringLiteral("%1 to %2").arg(v.min).arg(v.max);
    }
    if (type == qMetaTypeId<RealValue>()) {
        const RealValue v = value.value<RealValue>().ordered();
        // The 'f' format with v.decimals fixes the digits shown: with 2 decimals, 0.5 and 10 read
        // "0.50 to 10.00".
        return QStringLiteral("%1 to %2")
            .arg(v.min, 0, 'f', v.decimals)
            .arg(v.max, 0, 'f', v.decimals);
    }
    if (type == qMetaTypeId<BoolValue>()) {
        const BoolValue v = value.value<BoolValue>();
        return QStringLiteral("%1 or %2")
            .arg(QLatin1String(v.trueLabel), QLatin1String(v.falseLabel));
    }
    if (type == qMetaTypeId<ComboValue>()) {
        const ComboValue v = value.value<ComboValue>();
        QStringList shown;
        // hidden holds positions in labels, so it is tested with the index and not the text.
        for (int i = 0; i < v.labels.size(); ++i)
            if (!v.hidden.count(i))
                shown << v.labels[i];
        return QStringLiteral("one of: ") + shown.join(QStringLiteral(", "));
    }
    if (type == qMetaTypeId<NoteValue>() || type == qMetaTypeId<OptionalNoteValue>()) {
        const NoteValue v = value.value<NoteValue>();
        return QStringLiteral("note %1 to %2").arg(v.min).arg(v.max);
    }
    if (type == qMetaTypeId<PortValue>())
        return QStringLiteral("a port");
    return QString();
}

// The models' owner outside a properties pane: built-in names, no hub.
class HelpOwner : public IModelPipeOwner
{
public:
    const IPipeNameProvider* getPipeNameProvider() const override { return &m_names; }
    QString catalogParameterName(const pipe_t&) const override { return QStringLiteral("Custom"); }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return false; }

private:
    BasePipeNameProvider m_names;
};

QString pipePage(const pipe_t& pipe, const QString& title)
{
    // Static, because each model is given this address: the owner outlives all of them, and one
    // serves every page.
    static HelpOwner owner;
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    QString rows;
    for (IParam* param : model->getParams()) {
        const QString name = param->getName(pipe);
        // A parameter without a name for this record gets no row. One with a name but no described
        // value keeps its row, with an empty second cell.
        if (name.isEmpty())
            continue;
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                    .arg(name.toHtmlEscaped(),
                         describeValue(param->getEditValue(pipe)).toHtmlEscaped());
    }
    return page(title, QStringLiteral(
                           "<h1>%1</h1><table><tr><th>Parameter</th><th>Values</th></tr>%2</table>"
                           "<p><a href=\"quick-links.html\">All pipes</a></p>")
                           .arg(title.toHtmlEscaped(), rows));
}

// One record of every help page's type: ports by kind, the sub-types of
// type 38 by their selector.
std::vector<pipe_t> everyHelpVariant()
{
    // Collects 43 records: three ports each for codes 1 and 2, one record for each code from 3 to
    // 37, and two for 38. Their order counts, because writeHelp keeps the first record it meets
    // for a help id.
    std::vector<pipe_t> pipes;
    for (unsigned code = 1; code <= 38; ++code) {
        pipe_t p{};
        p.data[midilib::PIPE_BYTE_FLAGS] = uint8_t(code);
        if (code == 1 || code == 2) {
            for (uint8_t port : {0, 4, 8}) {
                pipe_t q = code == 1 ? MidiPipeFactory::createInput(port)
                                     : MidiPipeFactory::createOutput(port);
                pipes.push_back(q);
            }
            continue;
        }
        pipes.push_back(p);
        if (code == 38) {
            pipe_t degree = p;
            midilib::pipeNLUSetType(degree, 1);
            pipes.push_back(degree);
        }
    }
    return pipes;
}

bool writeHelp(const QString& sources, const QString& out)
{
    // ok gathers write failures: after the first one the later writes are skipped, but the loops
    // run on. A source that can't be opened or converted returns at once instead.
    bool ok = writeText(out + QStringLiteral("/help.css"),
                        QStringLiteral("table { border-collapse: collapse; }\n"
                                       "td, th { padding: 2px 8px; text-align: left; }\n"));
    for (const QFileInfo& source :
         QDir(sources).entryInfoList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        QFile file(source.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        std::string html;
        if (!md2html(html, file.readAll().toStdString()))
            return false;
        // completeBaseName drops only the last suffix, so "a.b.md" becomes "a.b.html". Pipe pages
        // are written later and would replace a topic page of the same name.
        ok = ok
             && writeText(out + QLatin1Char('/') + source.completeBaseName()
                              + QStringLiteral(".html"),
                          page(source.completeBaseName(), QString::fromStdString(html)));
    }
    BasePipeNameProvider names;
    // QMap iterates in key order, so the quick links are sorted by help id, not by title.
    QMap<QString, QString> titles; // help id to the pipe's name
    for (const pipe_t& pipe : everyHelpVariant()) {
        const QString id = pipe2help(pipe);
        // Several records can share a page; the first one supplies its title and parameters.
        if (id.isEmpty() || titles.contains(id))
            continue;
        const QString title = names.getPipeText(pipe, true);
        titles.insert(id, title);
        ok = ok
             && writeText(out + QLatin1Char('/') + id + QStringLiteral(".html"),
                          pipePage(pipe, title));
    }
    QString links;
    for (auto it = titles.cbegin(); it != titles.cend(); ++it)
        links += QStringLiteral("<li><a href=\"%1.html\">%2</a></li>")
                     .arg(it.key(), it.value().toHtmlEscaped());
    // Written last, once titles is complete. Its link to index.html relies on a source named
    // index.md.
    return ok
           && writeText(out + QStringLiteral("/quick-links.html"),
                        page(QStringLiteral("Quick links"),
                             QStringLiteral("<h1>Pipes</h1><ul>%1</ul>"
                                            "<p><a href=\"index.html\">Help index</a></p>")
                                 .arg(links)));
}

// Builds an example row by row: each row is its pipes from left to right.
bool writeExample(const QString& path, const QString& description,
                  const std::vector<std::vector<pipe_t>>& rows)
{
    // The order of declaration matters at the end: doc is destroyed first, while the stack and the
    // sync it was given still exist.
    QSharedPointer<ISync> sync(new DummySync);
    QUndoStack stack;
    PipelineModel doc(nullptr, &stack, 256, 512, nullptr, nullptr, *sync, nullptr);
    doc.bindOwnedSync(sync);
    doc.setAnnotationSizeLimit(1024);
    for (const std::vector<pipe_t>& row : rows) {
        const QModelIndex at = doc.addNewPipe(row.front(), QModelIndex(), true);
        if (!at.isValid())
            return false;
        const auto& grid = doc.getTableModel();
        const int r = doc.getIndex(grid.getAt(uint16_t(at.row()), 0)).row();
        for (size_t i = 1; i < row.size(); ++i) {
            // The column count is also the index just past the row's last pipe. It is read again
            // for each pipe, since the insertion before it can have changed it.
            const int column = grid.getColumns(uint16_t(r));
            if (!doc.addNewPipe(row[i], doc.index(r, column), true).isValid())
                return false;
        }
    }
    doc.setDescription(description, false);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    // The order matters: commit runs only after the save succeeded and the stream reports no
    // error. Otherwise the temporary file is dropped and an earlier example stays in place.
    return doc.save(out) && out.status() == QDataStream::Ok && file.commit();
}

bool writeExamples(const QString& out)
{
    const auto to = [](uint8_t port) { return MidiPipeFactory::createOutput(port); };
    const auto from = [](uint8_t port) { return MidiPipeFactory::createInput(port); };
    std::vector<std::vector<pipe_t>> clockRows;
    for (uint8_t port = 0; port < 4; ++port)
        clockRows.push_back({MidiPipeFactory::createBPM(false), to(port)});
    // Indexed by semitone above C, each entry holds the scale note that replaces it: 1 becomes 0,
    // 6 becomes 5 and 10 becomes 9, while the seven notes of the scale keep their own number.
    const unsigned char major[12] = {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11};
    // The chain stops at the first example that fails. The channel filters take a bit mask counted
    // from zero, so 1u << 0 is channel 1 and 1u << 1 is channel 2.
    return writeExample(out + QStringLiteral("/Clock to Every Output.tvp"),
                        QStringLiteral("A clock on each of the four MIDI outputs."), clockRows)
           && writeExample(out + QStringLiteral("/Arpeggiator.tvp"),
                           QStringLiteral("Chords on MIDI input A arpeggiated to output A."),
                           {{from(0), MidiPipeFactory::createArpeggiator(), to(0)}})
           && writeExample(out + QStringLiteral("/Channel Split.tvp"),
                           QStringLiteral("Channel 1 of input A to output A, channel 2 to output "
                                          "B."),
                           {{from(0), MidiPipeFactory::createFilterChannels(1u << 0), to(0)},
                            {from(0), MidiPipeFactory::createFilterChannels(1u << 1), to(1)}})
           && writeExample(out + QStringLiteral("/Scale Remap.tvp"),
                           QStringLiteral("Every note of input A moved into C major."),
                           {{from(0), MidiPipeFactory::createScaleRemap(0, major), to(0)}})
           && writeExample(out + QStringLiteral("/CC LFO.tvp"),
                           QStringLiteral("A controller LFO sent to output A."),
                           {{MidiPipeFactory::createLFO(), to(0)}});
}

} // namespace

// Exit status 2 means a wrong number of arguments, 1 a folder or file that could not be produced,
// 0 success.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <doc sources> <doc output> <examples output>\n", argv[0]);
        return 2;
    }
    const QString sources = QString::fromLocal8Bit(argv[1]);
    const QString doc = QString::fromLocal8Bit(argv[2]);
    const QString examples = QString::fromLocal8Bit(argv[3]);
    // mkpath also succeeds for a folder that exists, so the tool can be run again over its earlier
    // output.
    if (!QDir().mkpath(doc) || !QDir().mkpath(examples))
        return 1;
    if (!writeHelp(sources, doc)) {
        std::fprintf(stderr, "writing the help pages failed\n");
        return 1;
    }
    if (!writeExamples(examples)) {
        std::fprintf(stderr, "writing the examples failed\n");
        return 1;
    }
    return 0;
}
