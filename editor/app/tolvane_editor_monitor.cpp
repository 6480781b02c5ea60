// The MIDI monitor's side of the main window: probe slot 0 follows the
// selected pipe while the monitor is shown, the probed events go to their
// feed, and the help pane shows the monitor's page when it takes the focus.
#include "app/tolvane_editor.h"

#include "app/HelpPages.h"
#include "monitor/EventMonitor.h"
#include "views/PipelineView.h"

void tolvane_editor::clearMonitorEvents() { m_probeFeed.clearMonitorEvents(); }

void tolvane_editor::clearSessionProbeEvents()
{
    clearStoredProbeHistory();
    m_probeFeed.eventModel().clear();
}

void tolvane_editor::clearMonitorTimestampBase() { m_ui.eventMonitor->clearTimestampBaseTicks(); }

void tolvane_editor::probeSelectedPipeForMonitor(const QModelIndex& index, pipe_id_t pipeId)
{
    // A pipe that only moved in the grid keeps its id but gets a new index.
    const bool moved = pipeId == m_monitorPipeId && index.isValid() && m_monitorPipeIndex.isValid()
                       && QModelIndex(m_monitorPipeIndex) != index;
    m_monitorPipeId = pipeId;
    m_monitorPipeIndex = index;
    if (!m_ui.eventMonitor->isVisible())
        return;
    if (m_sync.getProbedPipeId(0) != pipeId) {
        if (m_sync.setProbedPipeId(0, pipeId))
            m_ui.eventMonitor->setTimestampBaseTicks(m_sync.getProbeSelectionTicks(0));
        clearMonitorEvents();
    } else if (moved) {
        m_ui.eventMonitor->clearTimestampBaseTicks();
        clearMonitorEvents();
    }
}

void tolvane_editor::onMonitorVisibilityChanged(bool visible)
{
    // Probe slot 0 belongs to the monitor: it watches the selected pipe only
    // while the monitor is shown.
    if (!visible) {
        m_sync.setProbedPipeId(0, 0);
        m_ui.eventMonitor->clearTimestampBaseTicks();
        m_probeFeed.clearMonitorEvents();
        return;
    }
    const QModelIndex selection = m_ui.pipelineView->getLastSelection();
    if (!m_document || !selection.isValid() || selection.model() != m_document)
        return;
    const pipe_id_t pipeId = m_document->getAt(selection);
    if (pipeId != m_sync.getProbedPipeId(0) && m_sync.setProbedPipeId(0, pipeId))
        m_ui.eventMonitor->setTimestampBaseTicks(m_sync.getProbeSelectionTicks(0));
}

void tolvane_editor::onProbedEventsWithMetadata(const ProbeBatchMetadata& metadata,
                                                const std::vector<ProbeDecoder::event_t>& events)
{
    m_probeFeed.addProbedEvents(metadata, events);
}

void tolvane_editor::onEventMonitorFocused()
{
    setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_MIDI_MONITOR));
}
