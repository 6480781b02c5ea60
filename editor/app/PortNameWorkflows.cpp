// The port-name edits and imports of the main window and the name merge
// they share with the insert preview.
#include "app/PortNameWorkflows.h"

#include "app/EditorDialogs.h"
#include "app/IPortNameWorkflowsHost.h"
#include "device/DummySync.h"
#include "dialogs/PortNamesDialog.h"
#include "document/CommentBudget.h"
#include "document/PipelineModel.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"
#include "pipes/PipeNameProvider.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUndoStack>

#include <algorithm>

namespace {

// A session that is still syncing counts as well as one in sync. The edit dialog takes the answer
// as `connected`, and a preset import uses it to decide whether the default names are listed too.
bool inSession(TolvaneSync::Status status)
{
    return status == TolvaneSync::STATUS_SYNCING || status == TolvaneSync::STATUS_IN_SYNC;
}

} // namespace

PortNameWorkflows::PortNameWorkflows(IPortNameWorkflowsHost& host, EditorTelemetry& telemetry,
                                     const IPipeNameProvider& names, ILiveDeviceInfo* info,
                                     IDuplicateCornerCaseHandler* duplicates)
    : m_host(host), m_telemetry(telemetry), m_names(names), m_info(info), m_duplicates(duplicates)
{}

// The names are edited in a local array and stored only after the dialog was accepted and, for
// default names, while the hub is still connected. Preset names need no hub; for them the last
// argument of setPortNames() is true.
void PortNameWorkflows::editPortNames(unsigned short port, bool defaults)
{
    m_host.showPortNamingHelp();
    PipelineModel* document = m_host.document();
    if (!document)
        return;
    // The window's own provider knows only the built-in names; the dialog
    // needs the document's and the session's.
    SyncedPipeNameProvider provider(document->sync(), document);
    QString names[2][16];
    if (!handlePortNameEdit(defaults ? ICommonEditorActions::PORT_NAME_EDIT_DEFAULTS
                                     : ICommonEditorActions::PORT_NAME_EDIT_PRESET,
                            names, m_host.mainWidget(), provider, defaults,
                            inSession(m_host.session().getStatus()), port))
        return;
    // The hub may have gone while the dialog was open; default names are
    // the hub's, so nothing is written then, not even into the document.
    if (defaults && !document->sync().isConnected()) {
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Warning, tr("Edit Default Port Names..."),
            tr("The hub was disconnected, so its default port names were not "
               "changed."));
        return;
    }
    document->setPortNames(defaults, names, !defaults);
}

// True only for an accepted dialog. Otherwise `names` is not written, so a caller must test the
// result before using it. The telemetry record is sent either way.
bool PortNameWorkflows::handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16],
                                           QWidget* parent, IPipeNameProvider& provider,
                                           bool defaults, bool connected, unsigned short focusId)
{
    // The names before the edit, read from the one source being edited, preset or default, so the
    // count afterwards compares like with like.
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
        // The old names are passed as both sets: an unchanged port counts as own, while an edited
        // one matches neither set and counts as custom. Incoming therefore stays 0 for an edit.
        countPortNameDifferences(stats, old, old, names);
    }
    m_telemetry.track(EditorEventFactory::makePortNameEdit(scenario, result, stats));
    return result == QDialog::Accepted;
}

// Sorts the 32 resulting names by origin, with ports 0 to 7 counted apart from 8 to 15, and
// measures their lengths. `first` is compared before `second`, so a name that both sets share
// counts as own. With "A" in `first` and "B" in `second`, a result of "B" is incoming and "C" is
// custom.
void PortNameWorkflows::countPortNameDifferences(name_merge_stats_t& stats,
                                                 const QString (*first)[16],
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
            // An empty name has been counted by origin above but stays out of the lengths;
            // otherwise one unnamed port would pull the shortest length to 0.
            if (name.isEmpty())
                continue;
            const uint64_t length = uint64_t(name.size());
            // The first non-empty name sets the minimum, because a minimum that started at 0 would
            // never rise. Lengths 4 and 7 give shortest 4, longest 7 and an average of 11 / 2 = 5,
            // rounded down.
            stats.shortest = count ? std::min(stats.shortest, length) : length;
            stats.longest = std::max(stats.longest, length);
            total += length;
            ++count;
        }
    stats.average = count ? total / count : 0;
}

// Without a document the import stops before the user is asked for a file.
void PortNameWorkflows::importPortNames(bool defaults)
{
    m_host.showPortNamingHelp();
    if (!m_host.document())
        return;
    QString path;
    if (m_host.promptPresetFileToRead(path))
        importPortNamesFromFile(defaults, path);
}

// Loads the file into a model of its own, lets the user merge its names with the document's, and
// stores only the sets that were listed and changed. False covers a missing document, a failed
// read, a merge that was refused or had nothing to offer, and default names dropped because the
// hub is gone.
bool PortNameWorkflows::importPortNamesFromFile(bool defaults, const QString& path)
{
    PipelineModel* document = m_host.document();
    if (!document)
        return false;
    // Only a regular file is opened: a FIFO or device would block or never end.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Critical, tr("Error"),
            tr("File %1 couldn't be opened for reading!").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    // The file gets a throwaway model with its own undo stack and an offline sync, so the open
    // document and its undo history take no part in the load. Both helpers are declared before the
    // model they are handed to and so are destroyed after it.
    QUndoStack undo;
    DummySync offline;
    PipelineModel incoming(m_host.mainWidget(), &undo, 256, 512, nullptr, nullptr, offline,
                           m_duplicates);
    applyCommentBudget(incoming);
    bool loaded = false;
    if (m_host.isJsonPreset(path)) {
        QStringList warnings;
        loaded = incoming.loadJson(file, m_names, m_info, nullptr, nullptr, &warnings);
        // A JSON preset can load and still bring warnings; they are shown, and the import goes on.
        // A failed load skips them and ends in the error below.
        if (loaded && !warnings.isEmpty())
            m_host.dialogs().showMessage(QApplication::activeWindow(), QMessageBox::Warning,
                                         QStringLiteral("Product association warnings"),
                                         warnings.join(QLatin1Char('\n')));
    } else {
        QDataStream in(&file);
        loaded = incoming.load(in);
    }
    if (!loaded) {
        m_host.dialogs().showMessage(m_host.mainWidget(), QMessageBox::Critical, tr("Error"),
                                     tr("Preset couldn't be loaded!"));
        return false;
    }

    const QString title =
        defaults ? tr("Import Default Port Names...") : tr("Import Preset Port Names...");
    // `show` also serves as a bit mask below: MERGE_SHOW_BOTH passes the preset test and the
    // defaults test, a single mode only its own. A preset import lists the default names as well
    // only during a session.
    const MergeShow show = defaults ? ICommonEditorActions::MERGE_SHOW_DEFAULTS
                           : inSession(m_host.session().getStatus())
                               ? ICommonEditorActions::MERGE_SHOW_BOTH
                               : ICommonEditorActions::MERGE_SHOW_PRESET;
    // Indexed by set (0 preset, 1 default), then direction, then port.
    QString result[2][2][16];
    if (!handleNameMerge(defaults ? ICommonEditorActions::MERGE_IMPORT_DEFAULT_NAMES
                                  : ICommonEditorActions::MERGE_IMPORT_PRESET_NAMES,
                         m_host.mainWidget(), title, result, *document, incoming, show, true, false,
                         nullptr, false, false))
        return false;

    // Offline the preset set is merged on effective names, so a port that
    // only inherits its device default comes back with that name; storing
    // it would pin the default into the preset.
    if (show == ICommonEditorActions::MERGE_SHOW_PRESET)
        for (PortDir dir = 0; dir < 2; ++dir)
            for (uint8_t port = 0; port < 16; ++port)
                if (document->getPortName(false, dir, port).isEmpty()
                    && result[0][dir][port] == document->getPortName(true, dir, port))
                    result[0][dir][port].clear();
    // A set the merge did not list holds no names in `result`; storing it
    // would wipe the document's names of that set.
    bool changed[2] = {false, false};
    document->getNameChanges(changed, result);
    changed[0] = changed[0] && (show & ICommonEditorActions::MERGE_SHOW_PRESET);
    changed[1] = changed[1] && (show & ICommonEditorActions::MERGE_SHOW_DEFAULTS);
    // Tested after the dialog, as the hub may have left while it was open. Only the default set is
    // dropped; changed preset names are still stored and make the import return true.
    if (changed[1] && !document->sync().isConnected()) {
        m_host.dialogs().showMessage(
            m_host.mainWidget(), QMessageBox::Warning, title,
            tr("The hub was disconnected, so its default port names were not "
               "changed."));
        changed[1] = false;
    }
    if (changed[0])
        document->setPortNames(false, result[0], true);
    if (changed[1])
        document->setPortNames(true, result[1], false);
    return changed[0] || changed[1];
}

// Collects two sets of names from each document and passes them to the dialog: index 0 holds the
// preset names, index 1 the default names. `show` selects the source of each set; a set that is
// not listed is read from SRC_NONE and starts empty on both sides.
bool PortNameWorkflows::handleNameMerge(MergeScenario scenario, QWidget* parent,
                                        const QString& title, QString (*results)[2][16],
                                        const PipelineModel& current, const PipelineModel& incoming,
                                        MergeShow show, bool onlyDiffering, bool noNamesCheck,
                                        unsigned long long* mask, bool useMask,
                                        bool savesDefaultsInUndo)
{
    using Source = IPipeNameProvider::Source;
    using Preference = MergePortNamesDialog::Preference;
    struct Sources
    {
        Source main[2];
        Source incoming[2];
        Preference preset;
        Preference defaults;
    };
    const Source none = IPipeNameProvider::SRC_NONE;
    // The starting values serve the case where only default names are listed: the names the
    // incoming preset effectively uses are offered against the document's defaults.
    Sources sources{{none, IPipeNameProvider::SRC_DEFAULT},
                    {none, IPipeNameProvider::SRC_EFFECTIVE_PRESET},
                    MergePortNamesDialog::PREFER_CURRENT,
                    MergePortNamesDialog::PREFER_INCOMING_IF_NONE};
    // With only preset names listed, both sides use effective names, so a port that relies on its
    // default still has a name to compare. With both sets listed, each set is read from its own
    // source instead.
    if (show == ICommonEditorActions::MERGE_SHOW_PRESET)
        sources = {{IPipeNameProvider::SRC_EFFECTIVE_PRESET, none},
                   {IPipeNameProvider::SRC_EFFECTIVE_PRESET, none},
                   MergePortNamesDialog::PREFER_INCOMING_IF_NONE,
                   MergePortNamesDialog::PREFER_CURRENT};
    else if (show == ICommonEditorActions::MERGE_SHOW_BOTH)
        sources = {{IPipeNameProvider::SRC_PRESET, IPipeNameProvider::SRC_DEFAULT},
                   {IPipeNameProvider::SRC_PRESET, IPipeNameProvider::SRC_DEFAULT},
                   MergePortNamesDialog::PREFER_INCOMING_IF_NONE,
                   MergePortNamesDialog::PREFER_CURRENT};

    // Both documents are read as stored, not through the live hub.
    DummySync offline;
    const SyncedPipeNameProvider mainNames(offline, &current);
    const SyncedPipeNameProvider incomingNames(offline, &incoming);
    QString main[2][2][16];
    QString offered[2][2][16];
    // `used` receives the source a name really came from. A built-in name is blanked, so a file
    // that has nothing but built-in names reads as one without names and is caught by the check in
    // execNameMergeDialog().
    const auto gather = [](const IPipeNameProvider& provider, Source source, QString(*out)[16]) {
        for (PortDir dir = 0; dir < 2; ++dir)
            for (uint8_t port = 0; port < 16; ++port) {
                Source used = IPipeNameProvider::SRC_NONE;
                const QString name = source == IPipeNameProvider::SRC_NONE
                                         ? QString()
                                         : provider.getPortName(&used, dir, port, source);
                out[dir][port] = used == IPipeNameProvider::SRC_BUILTIN ? QString() : name;
            }
    };
    for (int set = 0; set < 2; ++set) {
        gather(mainNames, sources.main[set], main[set]);
        gather(incomingNames, sources.incoming[set], offered[set]);
    }
    // A virtual port's default name stands in for a missing preset name.
    // Only where the preset names are listed: else the moved names would
    // change preset names that the user never saw.
    if (show & ICommonEditorActions::MERGE_SHOW_PRESET)
        for (QString(*names)[2][16] : {main, offered})
            for (int dir = 0; dir < 2; ++dir)
                for (uint8_t port = 0; port < 16; ++port)
                    if (port2type(port) == 2 && names[0][dir][port].isEmpty()) {
                        // The name is moved, not copied, so it is not listed in both sets: a
                        // default "Arp" without a preset name becomes preset "Arp" and an empty
                        // default. With only preset names listed, the default set is already empty
                        // and the move changes nothing.
                        names[0][dir][port] = names[1][dir][port];
                        names[1][dir][port].clear();
                    }
    return execNameMergeDialog(scenario, parent, title, results, show, onlyDiffering, noNamesCheck,
                               mask, useMask, savesDefaultsInUndo, sources.preset, sources.defaults,
                               main, offered);
}

// Each way out leaves `result` filled and sends one telemetry record whose last argument tells the
// cases apart: -1 when the incoming side has no names, -2 when the dialog has nothing to list,
// otherwise the dialog's own result.
bool PortNameWorkflows::execNameMergeDialog(
    MergeScenario scenario, QWidget* parent, const QString& title, QString (*result)[2][16],
    MergeShow show, bool onlyDiffering, bool noNamesCheck, unsigned long long* mask, bool useMask,
    bool savesDefaultsInUndo, MergePortNamesDialog::Preference presetPreference,
    MergePortNamesDialog::Preference defaultPreference, const QString (*main)[2][16],
    const QString (*incoming)[2][16])
{
    // Starting from the current names means that a return without a dialog hands them back
    // unchanged. One set is 2 directions of 16 ports, 32 strings in a row.
    for (int set = 0; set < 2; ++set)
        std::copy(&main[set][0][0], &main[set][0][0] + 32, &result[set][0][0]);
    name_merge_stats_t presetStats;
    name_merge_stats_t defaultStats;
    // All 64 incoming names, 2 sets of 32, must be empty for this exit; a single name in either
    // set is enough to go on. A true `noNamesCheck` skips the test.
    if (!noNamesCheck
        && std::all_of(&incoming[0][0][0], &incoming[0][0][0] + 64,
                       [](const QString& name) { return name.isEmpty(); })) {
        m_telemetry.track(
            EditorEventFactory::makeMergePortNames(scenario, presetStats, defaultStats, -1));
        m_host.dialogs().showMessage(
            parent, QMessageBox::Information, tr("Import Port Names..."),
            tr("The selected preset file does not define any port names."));
        return false;
    }
    // The dialog receives the mask only with `useMask`, but after acceptance its preferences are
    // written to any mask that is not null. A caller can thus collect preferences without
    // supplying earlier ones.
    MergePortNamesDialog dialog(parent, useMask ? mask : nullptr, presetPreference,
                                defaultPreference, main, incoming, show, onlyDiffering,
                                savesDefaultsInUndo,
                                scenario == ICommonEditorActions::MERGE_IMPORT_DEFAULT_NAMES);
    if (dialog.isEmpty()) {
        m_telemetry.track(
            EditorEventFactory::makeMergePortNames(scenario, presetStats, defaultStats, -2));
        m_host.dialogs().showMessage(parent, QMessageBox::Information, tr("Import Port Names..."),
                                     tr("The port names are already identical."));
        return false;
    }
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.update();
    dialog.updateGeometry();
    QCoreApplication::processEvents();
    dialog.show();
    dialog.adjustSize();
    const int accepted = dialog.exec();
    // Read whatever the answer was, so the counts below also describe a refused dialog. `result`
    // may then hold choices that were not confirmed, and the caller has to go by the return value.
    dialog.getResults(result);
    if (accepted == QDialog::Accepted && mask)
        *mask = dialog.getPreferences();
    countPortNameDifferences(presetStats, main[0], incoming[0], result[0]);
    countPortNameDifferences(defaultStats, main[1], incoming[1], result[1]);
    m_telemetry.track(
        EditorEventFactory::makeMergePortNames(scenario, presetStats, defaultStats, accepted));
    return accepted == QDialog::Accepted;
}
