#pragma once
// Editor actions that dialogs and panels start but the main window carries
// out: a mapping operation, a merge of two documents' port names and an edit
// of one set of port names. The insert preview reaches the window through it.

#include <QModelIndex>
#include <QString>

#include <cstdint>

class IPipeNameProvider;
class PipeModel;
class PipelineModel;
class QWidget;

// The properties model's mapping operation (0 learn, 1 unmap, 2 add by hand,
// 3 edit, -1 none); the properties model defines its values.
enum MappingOp : int;

class ICommonEditorActions
{
public:
    // Why port names are edited; telemetry sends the number.
    enum PortNameEditScenario : int {
        PORT_NAME_EDIT_PRESET = 0,
        PORT_NAME_EDIT_DEFAULTS = 1,
        PORT_NAME_EDIT_PREVIEWED = 2,
    };

    // Why port names are merged; telemetry sends the number.
    enum MergeScenario : int {
        MERGE_INSERT_PREVIEW = 0,
        MERGE_IMPORT_PRESET_NAMES = 1,
        MERGE_IMPORT_DEFAULT_NAMES = 2,
    };

    // Which name sets a merge lists, as a bit mask.
    enum MergeShow : int {
        MERGE_SHOW_PRESET = 1,
        MERGE_SHOW_DEFAULTS = 2,
        MERGE_SHOW_BOTH = 3,
    };

    // Carries out a mapping operation on a parameter of the pipe (the mapping
    // dialog or MIDI learn).
    virtual void handleMappingStarted(PipeModel& model, uint8_t pipeId, QWidget* parent,
                                      const QModelIndex& index, MappingOp op) = 0;
    // Merges the preset and default names of two documents in the merge
    // dialog: `results` gets the current names for ports the dialog does not
    // list and the merged names for the others, `mask` the dialog's selection
    // on acceptance. True only when the dialog was accepted.
    virtual bool handleNameMerge(MergeScenario scenario, QWidget* parent, const QString& title,
                                 QString (*results)[2][16], const PipelineModel& current,
                                 const PipelineModel& incoming, MergeShow show, bool onlyDiffering,
                                 bool noNamesCheck, unsigned long long* mask, bool useMask,
                                 bool savesDefaultsInUndo) = 0;
    // Runs the port-names dialog on the names the provider gives; true when
    // accepted, with the new names in `names` ([direction][port]).
    virtual bool handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16],
                                    QWidget* parent, IPipeNameProvider& provider, bool defaults,
                                    bool connected, unsigned short focusId) = 0;

protected:
    ~ICommonEditorActions() = default;
};
