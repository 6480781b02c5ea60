#pragma once

#include <QDateTime>
#include <QString>

// The news document's message to the user, shown while now lies between
// its start and end (both inclusive). Version -1 is "no message".
struct latest_message_t
{
    int version = -1;
    QDateTime start;
    QDateTime end;
    QString title;
    QString contents;

    bool isValid() const
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return version > 0 && !contents.isEmpty() && start.isValid() && end.isValid()
               && start <= now && now <= end;
    }
};
