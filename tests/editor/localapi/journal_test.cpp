/*
 * Checks how the change journal answers a reader that gives the last sequence number it has seen.
 * Each entry pairs a number with a URI, and a query returns the URIs entered after the reader's
 * number, each once, optionally narrowed to a given list. A capped journal must still tell a
 * reader that has fallen behind about entries it no longer holds.
 */
#include "localapi/LocalApiChangeJournal.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace {

const QString STATUS = "tolvane-mcp://status";
const QString SNAPSHOT = "tolvane-mcp://document-snapshot";
const QString PORTS = "tolvane-mcp://port-names";

} // namespace

TEST(LocalApiChangeJournal, EachUriOnceInTheOrderOfItsFirstEntryAfterSinceSeq)
{
    LocalApiChangeJournal journal;
    journal.append(1, STATUS);
    journal.append(2, SNAPSHOT);
    journal.append(3, STATUS);
    journal.append(4, PORTS);
    journal.append(5, SNAPSHOT);
    EXPECT_EQ(journal.changedSince(0), (QStringList{STATUS, SNAPSHOT, PORTS}));
    // Entries 3, 4 and 5 are left, so STATUS leads through its second entry; the one at 1 no
    // longer counts.
    EXPECT_EQ(journal.changedSince(2), (QStringList{STATUS, PORTS, SNAPSHOT}));
    EXPECT_EQ(journal.changedSince(5), QStringList());
    EXPECT_EQ(journal.changedSince(99), QStringList());
    EXPECT_EQ(journal.changedSince(0, {PORTS}), QStringList{PORTS});
    EXPECT_EQ(journal.changedSince(0, {"tolvane-mcp://never"}), QStringList());
}

TEST(LocalApiChangeJournal, ATrimmedJournalNeverLosesAChangeForAReaderBehindIt)
{
    // Ten appends go into room for four, and the only PORTS and STATUS entries are the two oldest.
    LocalApiChangeJournal journal(4);
    journal.append(1, PORTS);
    journal.append(2, STATUS);
    for (std::uint64_t seq = 3; seq <= 10; ++seq)
        journal.append(seq, SNAPSHOT);
    EXPECT_EQ(journal.size(), 4);
    // A reader at 0 or 1 still hears of the port names and the status.
    EXPECT_EQ(journal.changedSince(0), (QStringList{PORTS, STATUS, SNAPSHOT}));
    EXPECT_TRUE(journal.changedSince(1).contains(STATUS));
    // A reader inside the kept entries gets the exact answer.
    EXPECT_EQ(journal.changedSince(7), QStringList{SNAPSHOT});
    EXPECT_EQ(journal.changedSince(10), QStringList());
    journal.clear();
    EXPECT_EQ(journal.changedSince(0), QStringList());
}

// Sequence numbers travel as decimal strings: a JSON number past 2^53 would
// not read back exactly.
TEST(LocalApiChangeJournal, TheChangesAnswerWritesItsNumbersAsDecimalStrings)
{
    LocalApiChangeJournal journal;
    // This is 9007199254740993, the first whole number a double cannot hold; as a JSON number it
    // could come back as 9007199254740992.
    const std::uint64_t big = (std::uint64_t(1) << 53) + 1;
    journal.append(big, STATUS);
    journal.append(big + 1, PORTS);
    const QJsonObject answer = journal.buildLocalApiResourceChanges(big, big + 1);
    EXPECT_EQ(answer.value("ok"), QJsonValue(true));
    EXPECT_EQ(answer.value("sinceSeq"), QJsonValue("9007199254740993"));
    EXPECT_EQ(answer.value("latestSeq"), QJsonValue("9007199254740994"));
    EXPECT_EQ(answer.value("changedResources").toVariant().toStringList(), QStringList{PORTS});
}
