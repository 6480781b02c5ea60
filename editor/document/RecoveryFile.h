#pragma once

#include <QString>

class PipelineModel;

// Where unsaved work goes when the editor must end without asking: the
// folder "Zubrik/Tolvane Editor/recovery" under the generic data location.
QString recoveryFolderPath();

// Writes `document` as a binary preset (.tvp) into `folder`, readable by its
// owner only before any byte reaches it, named after `title` and the time.
// The file's path, or an empty string with `error` set when the folder or
// the file could not be made or written (nothing is left behind then).
QString writeRecoveryPreset(const PipelineModel& document, const QString& folder,
                            const QString& title, QString* error);
