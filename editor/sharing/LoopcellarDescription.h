#pragma once
// The HTML page about a shared preset that the insert preview shows: a link
// to the preset's page on the service, a line of facts and the preset's text.

#include "sharing/loopcellar/Records.h"

#include <QString>

// Remote text (author, tags, licence, description) is escaped and never
// taken for a placeholder of the page; an update time that is not a valid
// one shows no date.
QString stylizedLoopcellarDescription(const loopcellar::PatchExtended& patch);
