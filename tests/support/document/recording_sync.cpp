/*
 * Acts as a session that answers from fields a test sets and keeps what the document sends. Calls
 * that change something add a line to the log, while queries leave none. Both name tables have two
 * directions of sixteen ports.
 */
#include "tests/support/document/recording_sync.h"

// Every bit of the mask must be present: with capabilities 5, mask 4 passes and mask 6 fails. Mask
// 0 passes.
bool RecordingSync::hasCapability(int mask) const { return (capabilities & mask) == mask; }

uint32_t RecordingSync::blockMidiControl()
{
    calls << QStringLiteral("block");
    ++blocks;
    return blockStatus;
}

void RecordingSync::unblockMidiControl()
{
    calls << QStringLiteral("unblock");
    ++unblocks;
}

// The caller must supply two rows of sixteen names.
bool RecordingSync::setDefaultPortNames(const QString (*names)[16])
{
    calls << QStringLiteral("setDefaultPortNames");
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port)
            defaultPortNames[dir][port] = names[dir][port];
    return true;
}

bool RecordingSync::setPortName(PortDir dir, uint8_t port, const QString& name)
{
    // Logged before the range check, so refused calls show too. The name is filled in last, so a
    // marker such as %1 inside it stays as text.
    calls << QStringLiteral("setPortName %1 %2 %3").arg(dir).arg(port).arg(name);
    if (dir > 1 || port > 15)
        return false;
    portNames[dir][port] = name;
    return true;
}

QString RecordingSync::getPortName(PortDir dir, uint8_t port) const
{
    return dir > 1 || port > 15 ? QString() : portNames[dir][port];
}

QString RecordingSync::getDefaultPortName(PortDir dir, uint8_t port) const
{
    return dir > 1 || port > 15 ? QString() : defaultPortNames[dir][port];
}

void RecordingSync::getDefaultPortNames(QString (*names)[16]) const
{
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port)
            names[dir][port] = defaultPortNames[dir][port];
}

bool RecordingSync::setAnnotations(const Annotations& comments)
{
    calls << QStringLiteral("setAnnotations %1").arg(comments.size());
    annotations = comments;
    ++setAnnotationsCount;
    return true;
}

QStringList RecordingSync::callsStartingWith(const QString& prefix) const
{
    QStringList found;
    for (const QString& call : calls)
        if (call.startsWith(prefix))
            found << call;
    return found;
}
