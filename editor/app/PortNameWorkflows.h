#pragma once

#include "app/ICommonEditorActions.h"
#include "dialogs/MergePortNamesDialog.h"
#include "online/TelemetryStats.h"

#include <QCoreApplication>
#include <QString>

class EditorTelemetry;
class IDuplicateCornerCaseHandler;
class ILiveDeviceInfo;
class IPipeNameProvider;
class IPortNameWorkflowsHost;
class PipelineModel;
class QWidget;

// The main window's port-name services: editing the preset's or the hub's
// default names in the port names dialog, importing names from a preset
// file, and the merge of two documents' names that the import and the
// insert preview share. `port` is the port-name id to focus (32: none).
// Preset names change through the undo stack, the hub's default names
// directly.
class PortNameWorkflows
{
    // The texts keep the window's translation context.
    Q_DECLARE_TR_FUNCTIONS(tolvane_editor)

public:
    using MergeScenario = ICommonEditorActions::MergeScenario;
    using MergeShow = ICommonEditorActions::MergeShow;
    using PortNameEditScenario = ICommonEditorActions::PortNameEditScenario;

    // `names`, `info` and `duplicates` read a preset file for its names.
    PortNameWorkflows(IPortNameWorkflowsHost& host, EditorTelemetry& telemetry,
                      const IPipeNameProvider& names, ILiveDeviceInfo* info,
                      IDuplicateCornerCaseHandler* duplicates);

    void editPortNames(unsigned short port, bool defaults);
    void importPortNames(bool defaults);
    // The import after the file was chosen; false when nothing changed.
    bool importPortNamesFromFile(bool defaults, const QString& path);

    // ICommonEditorActions' name merge and port-name edit.
    bool handleNameMerge(MergeScenario scenario, QWidget* parent, const QString& title,
                         QString (*results)[2][16], const PipelineModel& current,
                         const PipelineModel& incoming, MergeShow show, bool onlyDiffering,
                         bool noNamesCheck, unsigned long long* mask, bool useMask,
                         bool savesDefaultsInUndo);
    bool handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16], QWidget* parent,
                            IPipeNameProvider& provider, bool defaults, bool connected,
                            unsigned short focusId);

    static void countPortNameDifferences(name_merge_stats_t& stats, const QString (*first)[16],
                                         const QString (*second)[16], const QString (*result)[16]);

private:
    bool execNameMergeDialog(MergeScenario scenario, QWidget* parent, const QString& title,
                             QString (*result)[2][16], MergeShow show, bool onlyDiffering,
                             bool noNamesCheck, unsigned long long* mask, bool useMask,
                             bool savesDefaultsInUndo,
                             MergePortNamesDialog::Preference presetPreference,
                             MergePortNamesDialog::Preference defaultPreference,
                             const QString (*main)[2][16], const QString (*incoming)[2][16]);

    IPortNameWorkflowsHost& m_host;
    EditorTelemetry& m_telemetry;
    const IPipeNameProvider& m_names;
    ILiveDeviceInfo* m_info;
    IDuplicateCornerCaseHandler* m_duplicates;
};
