#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class PipelineModel;

// Where unsaved work goes when the editor must end without asking: the
// folder "Zubrik/Tolvane Editor/recovery" under the generic data location.
QString recoveryFolderPath();

// The time recovery files are named after: `now` when set, else the local
// time. Tests fix it.
using RecoveryClock = std::function<QDateTime()>;
void setRecoveryClock(RecoveryClock now);
QDateTime recoveryTime();

// Writes `document` as a binary preset (.tvp) into `folder` (made, or
// narrowed, to its owner's alone), readable by its owner only before any
// byte reaches it, named after `title` and recoveryTime(): "<title> <stamp>",
// then "(2)" to "(99)", then names with the process id. The file appears
// whole under a name no other file had, so no file is ever replaced. The
// file's path, or an empty string with `error` set when the folder or the
// file could not be made or written (nothing is left behind then).
QString writeRecoveryPreset(const PipelineModel& document, const QString& folder,
                            const QString& title, QString* error);
