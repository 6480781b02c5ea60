#pragma once

// The rows an event monitor proxy shows, as comma-separated text: one line per
// group row and one per child row, with the decoded texts and the channel and
// data bytes of the incoming and outgoing packets.

class QAbstractItemModel;
class QTextStream;

// Writes the header and the rows of `rows` as UTF-8: an EventMonitorProxyModel
// (group rows with their child rows) or the flat list of one.
void writeEventCsv(const QAbstractItemModel& rows, QTextStream& out);
