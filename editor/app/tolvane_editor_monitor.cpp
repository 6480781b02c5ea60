// The MIDI monitor's side of the main window: probe slot 0 follows the
// selected pipe while the monitor is shown.
#include "app/tolvane_editor.h"

#include "monitor/EventMonitor.h"

void tolvane_editor::clearMonitorEvents() { m_probeFeed.clearMonitorEvents(); }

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
