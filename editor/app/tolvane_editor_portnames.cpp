// The main window's port-name services: editing the preset's or the hub's
// default names in the port names dialog, importing names from a preset
// file, and the merge of two documents' names that the import and the
// insert preview share.
#include "app/tolvane_editor.h"

#include "dialogs/PortNamesDialog.h"
#include "online/EditorEventFactory.h"

#include <QAction>
#include <QMessageBox>

#include <algorithm>

namespace {

bool inSession(TolvaneSync::Status status)
{
    return status == TolvaneSync::STATUS_SYNCING || status == TolvaneSync::STATUS_IN_SYNC;
}

} // namespace

void tolvane_editor::wirePortNameActions()
{
    connect(m_ui.actionEditPortNames, &QAction::triggered, this,
            [this] { editPortNames(32, false); });
    connect(m_ui.actionEditDefaultPortNames, &QAction::triggered, this,
            [this] { editPortNames(32, true); });
}

void tolvane_editor::editPortNames(unsigned short port, bool defaults)
{
    if (!m_document)
        return;
    // The window's own provider knows only the built-in names; the dialog
    // needs the document's and the session's.
    SyncedPipeNameProvider provider(m_document->sync(), m_document);
    QString names[2][16];
    if (!handlePortNameEdit(defaults ? PORT_NAME_EDIT_DEFAULTS : PORT_NAME_EDIT_PRESET, names, this,
                            provider, defaults, inSession(m_sync.getStatus()), port))
        return;
    // The hub may have gone while the dialog was open; default names are
    // the hub's, so nothing is written then, not even into the document.
    if (defaults && !m_document->sync().isConnected()) {
        QMessageBox::warning(this, tr("Edit Default Port Names..."),
                             tr("The hub was disconnected, so its default port names were not "
                                "changed."));
        return;
    }
    m_document->setPortNames(defaults, names, !defaults);
}

bool tolvane_editor::handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16],
                                        QWidget* parent, IPipeNameProvider& provider, bool defaults,
                                        bool connected, unsigned short focusId)
{
    QString old[2][16];
    for (PortDir dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            old[dir][port] = provider.getPortName(nullptr, dir, port,
                                                  defaults ? IPipeNameProvider::SRC_DEFAULT
                                                           : IPipeNameProvider::SRC_PRESET);
    PortNamesDialog dialog(parent, provider, defaults, connected, focusId);
    const int result = dialog.exec();
    name_merge_stats_t stats;
    if (result == QDialog::Accepted) {
        dialog.getPortNames(names);
        countPortNameDifferences(stats, old, old, names);
    }
    m_telemetry.track(EditorEventFactory::makePortNameEdit(scenario, result, stats));
    return result == QDialog::Accepted;
}

void tolvane_editor::countPortNameDifferences(name_merge_stats_t& stats, const QString (*first)[16],
                                              const QString (*second)[16],
                                              const QString (*result)[16])
{
    stats = name_merge_stats_t();
    uint64_t count = 0;
    uint64_t total = 0;
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port) {
            const QString& name = result[dir][port];
            const bool physical = port < 8;
            uint64_t& own = physical ? stats.ownPhysical : stats.ownVirtual;
            uint64_t& incoming = physical ? stats.incomingPhysical : stats.incomingVirtual;
            uint64_t& custom = physical ? stats.customPhysical : stats.customVirtual;
            if (name == first[dir][port])
                ++own;
            else if (name == second[dir][port])
                ++incoming;
            else
                ++custom;
            if (name.isEmpty())
                continue;
            const uint64_t length = uint64_t(name.size());
            stats.shortest = count ? std::min(stats.shortest, length) : length;
            stats.longest = std::max(stats.longest, length);
            total += length;
            ++count;
        }
    stats.average = count ? total / count : 0;
}
