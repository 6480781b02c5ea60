#pragma once

#include <QJsonObject>
#include <QString>

struct SessionState;

// Carries out one of the thirteen tools (the name was checked) and returns
// its tool result.
QJsonObject buildToolCallResult(const QString& name, const QJsonObject& arguments,
                                SessionState& session);
