// The main window's port-name wiring: the menu entries and the name merge
// and port-name edit the dialogs ask for run through PortNameWorkflows,
// over the window's side of IPortNameWorkflowsHost.
#include "app/tolvane_editor.h"

#include "app/HelpPages.h"

#include <QAction>

// Routes port-name work to m_portNameFlows. Four menu actions each start a flow, while the edit
// and merge handlers forward their arguments unchanged, so the flow's own answer is what the
// caller gets back. The last three methods lend out what belongs to the window: its help pane, its
// preset file prompt and the JSON preset test.
void tolvane_editor::wirePortNameActions()
{
    connect(m_ui.actionEditPortNames, &QAction::triggered, this,
            [this] { m_portNameFlows.editPortNames(32, false); });
    // Differs from the entry above only in the flag: true edits the default names, false the names
    // themselves.
    connect(m_ui.actionEditDefaultPortNames, &QAction::triggered, this,
            [this] { m_portNameFlows.editPortNames(32, true); });
    connect(m_ui.actionPresetImportPortNames, &QAction::triggered, this,
            [this] { m_portNameFlows.importPortNames(false); });
    // The flag picks the source: true imports from the device, false from a preset.
    connect(m_ui.actionDeviceImportPortNames, &QAction::triggered, this,
            [this] { m_portNameFlows.importPortNames(true); });
}

bool tolvane_editor::handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16],
                                        QWidget* parent, IPipeNameProvider& provider, bool defaults,
                                        bool connected, unsigned short focusId)
{
    // names points at rows of exactly 16 strings, so names + 1 lies 16 strings further on; an
    // array of another row width does not compile.
    return m_portNameFlows.handlePortNameEdit(scenario, names, parent, provider, defaults,
                                              connected, focusId);
}

bool tolvane_editor::handleNameMerge(MergeScenario scenario, QWidget* parent, const QString& title,
                                     QString (*results)[2][16], const PipelineModel& current,
                                     const PipelineModel& incoming, MergeShow show,
                                     bool onlyDiffering, bool noNamesCheck,
                                     unsigned long long* mask, bool useMask,
                                     bool savesDefaultsInUndo)
{
    // results steps in blocks of two rows of 16, so results + 1 skips 32 strings.
    return m_portNameFlows.handleNameMerge(scenario, parent, title, results, current, incoming,
                                           show, onlyDiffering, noNamesCheck, mask, useMask,
                                           savesDefaultsInUndo);
}

void tolvane_editor::showPortNamingHelp()
{
    setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_PORT_NAMING));
}

bool tolvane_editor::promptPresetFileToRead(QString& path)
{
    return m_fileDialogs.promptFileName(false, true, path, PresetFileDialogs::FILE_PRESET, false);
}

bool tolvane_editor::isJsonPreset(const QString& path) const
{
    return PresetFileDialogs::isJsonPresetFile(path);
}
