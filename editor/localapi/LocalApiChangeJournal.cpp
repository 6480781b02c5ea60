/*
 * Keeps recent changes in a bounded queue and folds older ones into a list of distinct URIs. With
 * capacity 2, appending 1:a, 2:b, 3:a drops entry 1; a read since 0 then gives a, b, and a read
 * since 1 gives b, a.
 */
#include "localapi/LocalApiChangeJournal.h"

#include <QJsonArray>

#include <algorithm>

void LocalApiChangeJournal::append(std::uint64_t seq, const QString& uri)
{
    m_entries.push_back(ResourceChange{seq, uri});
    while (int(m_entries.size()) > m_capacity) {
        const ResourceChange& dropped = m_entries.front();
        if (!m_droppedUris.contains(dropped.uri))
            m_droppedUris.append(dropped.uri);
        m_droppedThrough = std::max(m_droppedThrough, dropped.seq);
        m_entries.pop_front();
    }
}

QStringList LocalApiChangeJournal::changedSince(std::uint64_t sinceSeq,
                                                const QSet<QString>& filter) const
{
    QStringList uris;
    QSet<QString> taken;
    const auto take = [&](const QString& uri) {
        if ((filter.isEmpty() || filter.contains(uri)) && !taken.contains(uri)) {
            taken.insert(uri);
            uris.append(uri);
        }
    };
    // The dropped list has no numbers per URI, so a reader behind it gets the whole list.
    if (sinceSeq < m_droppedThrough)
        for (const QString& uri : m_droppedUris)
            take(uri);
    // Finds the first entry numbered above sinceSeq; this relies on append() receiving ascending
    // numbers.
    auto it = std::upper_bound(
        m_entries.begin(), m_entries.end(), sinceSeq,
        [](std::uint64_t seq, const ResourceChange& entry) { return seq < entry.seq; });
    for (; it != m_entries.end(); ++it)
        take(it->uri);
    return uris;
}

void LocalApiChangeJournal::clear()
{
    m_entries.clear();
    m_droppedUris.clear();
    // Without this reset, later readers would still count as behind dropped entries.
    m_droppedThrough = 0;
}

QJsonObject LocalApiChangeJournal::buildLocalApiResourceChanges(std::uint64_t sinceSeq,
                                                                std::uint64_t latestSeq) const
{
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("sinceSeq"), QString::number(sinceSeq)},
        {QStringLiteral("latestSeq"), QString::number(latestSeq)},
        {QStringLiteral("changedResources"), QJsonArray::fromStringList(changedSince(sinceSeq))},
    };
}
