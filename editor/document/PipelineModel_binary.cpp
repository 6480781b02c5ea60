// The document as a binary preset (.tvp): the whole document in one stream.
#include "document/PipelineModel.h"

#include "device/HeapPipes.h"
#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QDataStream>

using midilib::MidiMappings;
using midilib::MidiPipes;
using midilib::ParamMapping;
using midilib::pipe_t;

namespace {
constexpr char COMPONENT[] = "PipelineModel";
} // namespace

// Binary preset ----------------------------------------------------------------------

bool PipelineModel::save(QDataStream& out) const
{
    return save(out, m_description, m_portNames, m_tableModel);
}

bool PipelineModel::save(QDataStream& out, const QString& description,
                         const QString (*portNames)[2][16], const MidiPipelineTableModel& grid)
{
    out << PRESET_MAGIC << PRESET_VERSION << description;
    for (int set = 0; set < 2; ++set)
        for (int dir = 0; dir < 2; ++dir)
            for (int port = 0; port < 16; ++port)
                out << portNames[set][dir][port];
    if (out.status() != QDataStream::Ok)
        return false;
    // Every comment the document holds: the budget is the hub's, the file
    // has none, and a comment left out here would be lost at the next open.
    out << grid.getAnnotations().serialize(std::numeric_limits<unsigned long>::max());
    return out.status() == QDataStream::Ok && grid.save(out);
}

bool PipelineModel::load(QDataStream& in, QString* reason)
{
    MIDILIB_ASSERT(COMPONENT, m_sync != NULL);
    // A refusal names its cause; a stream that ran out is a truncated file
    // whatever was being read.
    const auto refuse = [&](const QString& why) {
        if (reason)
            *reason = in.status() == QDataStream::ReadPastEnd ? tr("the file is truncated") : why;
        return false;
    };
    qint32 magic = 0;
    qint16 version = 0;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok)
        return refuse(QString());
    if (magic != PRESET_MAGIC)
        return refuse(tr("it is not a preset file"));
    if (version > PRESET_VERSION)
        return refuse(tr("it was saved in a newer format (%1; this version reads up to %2)")
                          .arg(version)
                          .arg(PRESET_VERSION));
    if (version < PRESET_OLDEST_VERSION)
        return refuse(tr("its format (%1) is older than any this version reads").arg(version));
    const uint16_t v = static_cast<uint16_t>(version);
    QString description;
    in >> description;
    QString names[2][2][16];
    if (v >= 264)
        for (int set = 0; set < 2; ++set)
            for (int dir = 0; dir < 2; ++dir)
                for (int port = 0; port < 16; ++port)
                    in >> names[set][dir][port];
    Annotations comments;
    if (v >= 276) {
        QByteArray bytes;
        in >> bytes;
        bool ok = false;
        comments.deserialize(bytes, &ok);
        if (!ok || in.status() != QDataStream::Ok)
            return refuse(tr("its comments are damaged"));
    }
    if (in.status() != QDataStream::Ok)
        return refuse(tr("its description or port names are damaged"));

    // Everything is read into a staging store first; the document changes
    // only once the whole stream has been accepted.
    HeapPipes staging(m_pipes.getCount(), m_mappings.getCount());
    MidiPipelineTableModel::NoopPreviewListener quiet;
    MidiPipelineTableModel grid;
    grid.init(&staging, &staging, &quiet);
    MidiPipelineTableModel::PipeIdMap pipeIds;
    MidiPipelineTableModel::ParamIndexMap params;
    if (!grid.load(pipeIds, params, in, v)) {
        switch (grid.readFault()) {
        case MidiPipelineTableModel::READ_PIPE_BEHIND_OUTPUT:
            return refuse(tr("its pipelines are damaged: a pipe follows an Output"));
        case MidiPipelineTableModel::READ_UNVERIFIED:
            return refuse(
                tr("its pipelines are damaged: %1").arg(verifyResultText(grid.readVerifyCode())));
        default: return refuse(tr("its pipelines are damaged"));
        }
    }
    if (v >= 258 && !grid.loadMappings(in, v, pipeIds, params))
        return refuse(tr("its mappings are damaged"));
    if (!grid.sourceKeys().empty())
        comments = MidiPipelineTableModel::placeComments(comments, grid.sourceKeys());

    // Every row and column may change: the views start over, and no
    // persistent index is left naming a cell of the old grid.
    beginResetModel();
    m_tableModel.beginChanges();
    m_pipes.clear();
    for (unsigned i = 1; i < staging.MidiPipes::getCount(); ++i)
        if (!staging.at(static_cast<unsigned char>(i)).isEmpty())
            m_pipes.set(static_cast<unsigned char>(i), staging.at(static_cast<unsigned char>(i)));
    for (unsigned head = 0; head < midilib::MIDI_PIPE_HEADS; ++head)
        m_pipes.setPipeline(static_cast<unsigned char>(head),
                            staging.getPipeline(static_cast<unsigned char>(head)), true);
    m_mappings.clear();
    // Replayed list by list, so that each list keeps its order.
    for (unsigned number = 0; number < midilib::MIDI_MAPPING_LISTS; ++number)
        staging.forEachInList(static_cast<unsigned char>(number), [&](unsigned short index) {
            midilib::ParamMapping mapping;
            staging.getParam(index, mapping);
            unsigned short prev = 0;
            m_mappings.map(prev, mapping.getPipe(), static_cast<unsigned char>(number), mapping);
            return true;
        });
    m_tableModel.init(&m_pipes, &m_mappings, this);
    m_tableModel.endChanges();
    m_description = description;
    for (int set = 0; set < 2; ++set)
        for (int dir = 0; dir < 2; ++dir)
            for (int port = 0; port < 16; ++port)
                m_portNames[set][dir][port] = names[set][dir][port];
    m_tableModel.setAnnotations(comments);
    endResetModel();
    sendAnnotations();
    if (reason) {
        reason->clear();
        if (comments.getSpaceRequired() > getAnnotationSizeLimit())
            *reason = tr("Its comments need %1 bytes and the hub keeps %2: the hub cannot take "
                         "them all. They stay in the file.")
                          .arg(comments.getSpaceRequired())
                          .arg(getAnnotationSizeLimit());
    }
    return true;
}
