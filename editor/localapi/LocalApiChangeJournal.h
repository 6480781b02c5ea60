#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>

// One journal entry: a resource URI that changed, numbered from 1 upward.
struct ResourceChange
{
    std::uint64_t seq = 0;
    QString uri;
};

// A change journal: entries in arrival order, answered as "each URI once,
// in the order of its first entry after sinceSeq". Numbers arrive in
// ascending order, so a read starts at its sinceSeq by binary search instead
// of scanning from the first entry.
//
// It keeps the last `capacity` entries. The URIs of dropped entries are
// kept once each (at most the five journal URIs in practice): a reader whose
// sinceSeq lies before the kept entries gets them first, so it may hear of
// one change too many but never misses one. Clients send the latest number
// they received, so that only happens to a client more than `capacity`
// entries (a few hundred edits) behind.
class LocalApiChangeJournal
{
public:
    static constexpr int DEFAULT_CAPACITY = 4096;

    explicit LocalApiChangeJournal(int capacity = DEFAULT_CAPACITY) : m_capacity(capacity) {}

    void append(std::uint64_t seq, const QString& uri);
    // `filter` empty: every URI.
    QStringList changedSince(std::uint64_t sinceSeq, const QSet<QString>& filter = {}) const;
    // The resource-changes answer: the URIs changed after `sinceSeq`, with
    // `latestSeq` the number of the newest entry.
    QJsonObject buildLocalApiResourceChanges(std::uint64_t sinceSeq, std::uint64_t latestSeq) const;
    void clear();
    int size() const { return int(m_entries.size()); }

private:
    int m_capacity;
    std::deque<ResourceChange> m_entries;
    QStringList m_droppedUris;
    std::uint64_t m_droppedThrough = 0; // highest number among the dropped entries
};
