/*
 * Passes an incoming document through one to one, changing only what two roles return: the state
 * flags gain a port conflict mark, and edit values are withheld where editing is not allowed. The
 * source's pipe signals are sent on with their indexes mapped to this model, so that views on the
 * proxy can use them directly.
 */
#include "views/PreviewPipelineModel.h"

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_fields.h"

using midilib::pipe_t;

PreviewPipelineModel::PreviewPipelineModel(PipelineModel& previewed, const PipelineModel& main)
    : m_previewed(previewed)
{
    for (uint8_t port = 0; port < 16; ++port)
        m_mainPortUsed[port] = main.isPortUsed(port);
    connect(&previewed, &PipelineModel::pipeChanged, this, &PreviewPipelineModel::onPipeChanged);
    connect(&previewed, qOverload<const QModelIndex&>(&PipelineModel::pipeSelectionChanged), this,
            &PreviewPipelineModel::onPipeSelectionChanged);
    setSourceModel(&previewed);
}

QVariant PreviewPipelineModel::data(const QModelIndex& index, int role) const
{
    if (role == PipelineModel::PipeStateRole) {
        unsigned flags = QIdentityProxyModel::data(index, role).toUInt();
        const QVariant record = QIdentityProxyModel::data(index, PipelineModel::PipeRecordRole);
        if (record.canConvert<pipe_t>()) {
            const pipe_t pipe = record.value<pipe_t>();
            // Other pipe types leave the port at 0, which fails the range test below.
            unsigned port = 0;
            if (pipe.getType() == midilib::PIPE_OUTPUT)
                port = midilib::pipeOutputGetDestination(pipe);
            else if (pipe.getType() == midilib::PIPE_INPUT)
                port = midilib::pipeInputGetSource(pipe);
            // The range test also guards the array lookup. Port 9 used by both presets is marked;
            // port 3 used by both is not.
            if (port >= 8 && port < 16 && m_mainPortUsed[port])
                flags |= PipelineModel::STATE_PORT_USED_BY_MAIN;
        }
        return flags;
    }
    if (role == Qt::EditRole) {
        // The action check belongs to the source document, so it needs a source index. A refusal
        // gives an invalid value for this role only; the display role still goes through.
        if (!m_previewed.isActionAllowed(PipelineModel::ACTION_EDIT | PipelineModel::ACTION_COMMENT,
                                         true, mapToSource(index)))
            return {};
    }
    return QIdentityProxyModel::data(index, role);
}

void PreviewPipelineModel::onPipeChanged(const QModelIndex& sourceIndex)
{
    emit pipeChanged(mapFromSource(sourceIndex));
}

void PreviewPipelineModel::onPipeSelectionChanged(const QModelIndex& sourceIndex)
{
    emit pipeSelectionChanged(mapFromSource(sourceIndex));
}
