// The window's side of the local API's probe slots: the clearing of the
// probe history.
#include "app/tolvane_editor.h"

void tolvane_editor::clearStoredProbeHistory()
{
    m_probeSlotLeases.clear();
    m_probeFeed.clearStoredProbeHistory();
}
