/*
 * Checks the two-level item model that shows event groups as rows and their further outgoing
 * events as child rows, along with the change signals it sends to views. The first outgoing event
 * of a group appears in the group's own Outgoing cell, so only the second and later ones become
 * child rows. Signal spies check what is announced, and Qt's model tester watches this model and
 * the filtering proxy on it through growth, filtering and clearing. The last tests give the model
 * a limit and check that its oldest rows go first and that persistent indexes follow their groups.
 */
#include "monitor/EventModel.h"
#include "monitor/EventMonitorProxyModel.h"

#include "tests/support/qtcore/model_tester.h"
#include "probe_events.h"
#include "tests/support/qtcore/qt_print.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using midilib::midi_event_t;
using namespace probe;

namespace {

midi_event_t packetAt(const EventModel& model, const QModelIndex& index)
{
    const QVariant v = model.data(index);
    // value() would quietly return a default packet for another type, so the type is checked
    // first.
    EXPECT_EQ(v.userType(), qMetaTypeId<midi_event_t>());
    return v.value<midi_event_t>();
}

class EventModelTest : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, and the spies connect to the model,
    // so it has to come first.
    EventModel model;
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy cleared{&model, &EventModel::cleared};

    void resetSpies()
    {
        inserted.clear();
        changed.clear();
        removed.clear();
        cleared.clear();
    }
};

} // namespace

TEST_F(EventModelTest, OneBatchIsOneGroupWithItsChildRowsInPlace)
{
    model.addEvents(
        {in(noteOn(0, 60, 100), 10), out(noteOn(1, 60, 100), 11), out(noteOn(2, 60, 100), 12)});
    // One signal for the top-level row is enough. The child row arrives with its group and is not
    // announced separately.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_FALSE(inserted[0][0].value<QModelIndex>().isValid());
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 0);
    EXPECT_EQ(changed.count(), 1) << "the group's Outgoing cell got its first child";

    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex group = model.index(0, 0);
    EXPECT_EQ(model.data(group).toUInt(), 10u);
    EXPECT_EQ(model.data(model.index(0, 1)).value<ProbeDecoder::EventType>(), ProbeDecoder::Event);
    EXPECT_EQ(packetAt(model, model.index(0, 2)).toUint(), noteOn(0, 60, 100));
    EXPECT_EQ(packetAt(model, model.index(0, 3)).toUint(), noteOn(1, 60, 100));

    // Two outgoing events give one child row, as the first is in the group row. Child row n
    // therefore shows outgoing event n + 1, counted from 0.
    ASSERT_EQ(model.rowCount(group), 1);
    const QModelIndex child = model.index(0, 3, group);
    EXPECT_EQ(packetAt(model, child).toUint(), noteOn(2, 60, 100));
    EXPECT_EQ(model.data(model.index(0, 0, group)).toUInt(), 12u);
    EXPECT_FALSE(model.data(model.index(0, 1, group)).isValid());
    EXPECT_FALSE(model.data(model.index(0, 2, group)).isValid());
    EXPECT_EQ(model.parent(child), group);
    EXPECT_EQ(model.getChildEvent(child)->ticks, 12u);
    EXPECT_EQ(model.getGroup(child), model.getGroup(group));
    // The flag tells views that a child row cannot be expanded.
    EXPECT_TRUE(model.flags(child) & Qt::ItemNeverHasChildren);
    EXPECT_FALSE(model.flags(group) & Qt::ItemNeverHasChildren);
}

TEST_F(EventModelTest, LaterChildrenAreInsertedUnderTheirGroup)
{
    model.addEvents({in(noteOn(0, 60, 100))});
    resetSpies();

    // The first child shows in the group row: a changed cell, no row.
    model.addEvents({out(noteOn(0, 61, 100))});
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    const QModelIndex cell = changed[0][0].value<QModelIndex>();
    EXPECT_EQ(cell.row(), 0);
    EXPECT_EQ(cell.column(), 3);
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), cell);
    // An empty role list tells views that any role of the cell may have changed.
    EXPECT_TRUE(changed[0][2].value<QVector<int>>().isEmpty());
    resetSpies();

    // The second and third make child rows, announced under the group, and a
    // new group in the same batch follows at the top level.
    model.addEvents({out(noteOn(0, 62, 100)), out(noteOn(0, 63, 100)), in(noteOn(0, 64, 100))});
    // Both new child rows are announced as one range, 0 to 1, before the new top-level row 1.
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted[0][0].value<QModelIndex>(), model.index(0, 0));
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    EXPECT_FALSE(inserted[1][0].value<QModelIndex>().isValid());
    EXPECT_EQ(inserted[1][1].toInt(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);
    // The old group already had its first child and the new one has none yet, so no Outgoing cell
    // changes.
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(EventModelTest, ClearRemovesEverythingOnceAndAnEmptyClearIsSilent)
{
    model.clear();
    // An empty model has no rows to remove, so neither signal may be sent.
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(cleared.count(), 0);

    model.addEvents({in(1), in(2), in(3)});
    model.clear();
    // All three rows go in one removal, from 0 to 2.
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 2);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);

    resetSpies();
    model.addEvents({});
    model.addEvents({out(1)}); // nothing to follow from
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(EventModelTest, CellsByEventType)
{
    const uint32_t note = noteOn(0, 60, 100), clockPacket = clockTick();
    model.addEvents({event(1, ProbeDecoder::ParamChange, 1, 17, 64),
                     event(2, ProbeDecoder::ParamChange, 1, 18, 1), out(note),
                     event(3, ProbeDecoder::MonitorCaughtUp, 0, 12, 3),
                     event(4, ProbeDecoder::MonitorBehind, 0), timed(5, clockPacket),
                     event(6, ProbeDecoder::MappedEventDrop, 1, note), event(7, 9, 1, note)});
    // Eight events make seven groups, because the outgoing note joins the second parameter change.
    ASSERT_EQ(model.rowCount(), 7);

    // The pair holds the parameter index and its value, taken from the event's two data values.
    const auto param = model.data(model.index(0, 2)).value<EventModel::set_param_entry_t>();
    EXPECT_EQ(param.first, 17);
    EXPECT_EQ(param.second, 64u);
    EXPECT_FALSE(model.data(model.index(0, 3)).isValid()) << "a parameter change without a child";
    EXPECT_EQ(packetAt(model, model.index(1, 3)).toUint(), note);

    // This event type carries two plain numbers, shown in the Incoming and Outgoing columns in
    // place of packets.
    EXPECT_EQ(model.data(model.index(2, 2)).toUInt(), 12u);
    EXPECT_EQ(model.data(model.index(2, 3)).toUInt(), 3u);
    EXPECT_FALSE(model.data(model.index(3, 2)).isValid());
    EXPECT_FALSE(model.data(model.index(3, 3)).isValid());
    // A timed event has its packet in the Outgoing column although it is the group's source and
    // not a child.
    EXPECT_FALSE(model.data(model.index(4, 2)).isValid());
    EXPECT_EQ(packetAt(model, model.index(4, 3)).toUint(), clockPacket);
    EXPECT_EQ(packetAt(model, model.index(5, 2)).toUint(), note);
    // Type 9 is not one the model knows, so it reads as 0xFFFF and its data is not shown as a
    // packet.
    EXPECT_EQ(model.data(model.index(6, 1)).value<ProbeDecoder::EventType>(), 0xFFFF);
    EXPECT_FALSE(model.data(model.index(6, 2)).isValid());

    // The names are compared as text, so registering a type with Qt under another spelling fails
    // here.
    EXPECT_STREQ(model.data(model.index(0, 1)).typeName(), "EventModel::EventType");
    EXPECT_STREQ(model.data(model.index(5, 2)).typeName(), "midi_event_t");
    EXPECT_STREQ(model.data(model.index(0, 2)).typeName(), "EventModel::set_param_entry_t");
}

TEST_F(EventModelTest, IndexesStayInsideTheTwoLevels)
{
    // Three outgoing events give child rows 0 and 1, so row 2 under the group is already out of
    // range.
    model.addEvents({in(1), out(2), out(3), out(4)});
    const QModelIndex group = model.index(0, 0);
    const QModelIndex child = model.index(1, 2, group);
    ASSERT_TRUE(child.isValid());
    EXPECT_FALSE(model.index(0, 4).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());
    EXPECT_FALSE(model.index(2, 0, group).isValid());
    EXPECT_FALSE(model.parent(group).isValid());
    EXPECT_EQ(model.parent(child), group);
    EXPECT_EQ(model.rowCount(child), 0);
    EXPECT_FALSE(model.index(0, 0, child).isValid());
    EXPECT_EQ(model.rowCount(model.index(0, 2)), 0) << "only the first column holds rows";
    EXPECT_EQ(model.sibling(0, 3, child), model.index(0, 3, group));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Type");
    // The header text depends on the section and not on the orientation.
    EXPECT_EQ(model.headerData(3, Qt::Vertical).toString(), "Outgoing");
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.data(group, Qt::ToolTipRole).isValid());
}

// Qt's model tester watches both models while groups, first children, later
// children and clears arrive in every order the main window produces.
TEST(EventModelContractTest, ModelTesterIsSilentOverBothModels)
{
    ModelTesterLog log;
    EventModel model;
    EventMonitorProxyModel proxy;
    proxy.setSourceModel(&model);
    // The testers are declared after the log they report to, so they are destroyed before it.
    const auto sourceTester = log.watch(&model);
    const auto proxyTester = log.watch(&proxy);

    const std::vector<std::vector<ProbeDecoder::event_t>> batches = {
        {in(noteOn(0, 60, 1)), out(noteOn(0, 60, 1)), out(noteOn(0, 61, 1))},
        {out(noteOn(0, 62, 1))},
        {out(noteOn(0, 63, 1)), in(noteOn(0, 64, 1))},
        {out(noteOn(0, 65, 1))},
        {out(noteOn(0, 66, 1)), out(clockTick()), timed(9, clockTick()), timed(9, clockTick()),
         timed(9, clockTick())},
        {event(1, ProbeDecoder::MonitorBehind, 0),
         event(2, ProbeDecoder::MonitorCaughtUp, 0, 4, 5)},
    };
    // The second round starts from a cleared model, which shows whether a clear leaves stale state
    // behind.
    for (int round = 0; round < 2; ++round) {
        for (const auto& batch : batches)
            model.addEvents(batch);
        proxy.setOutgoingMask(1u << midilib::MIDI_CLASS_CLOCK);
        // These join the caught-up group while outgoing clocks are hidden: the first fills its
        // Outgoing cell and the second becomes a child row. Lifting the mask then has to bring the
        // proxy back in step with rows it filtered on arrival.
        model.addEvents({out(clockTick()), out(clockTick())});
        proxy.setOutgoingMask(0);
        proxy.setTimestampBaseTicks(5);
        model.clear();
        // The second clear finds the model empty and must not upset the testers either.
        model.clear();
    }
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
}

// A full model removes its oldest rows before it inserts, so a persistent
// index (what a view keeps for an expanded row) follows its own group.
TEST(EventModelBoundTest, OldestRowsAreRemovedAndPersistentIndexesFollowTheirGroup)
{
    ModelTesterLog log;
    EventModel model(nullptr, 3);
    EventMonitorProxyModel proxy;
    proxy.setSourceModel(&model);
    const auto sourceTester = log.watch(&model);
    const auto proxyTester = log.watch(&proxy);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    for (uint32_t t = 1; t <= 3; ++t)
        model.addEvents({in(noteOn(0, 60, 1), t), out(noteOn(0, 60, 1), t),
                         out(noteOn(0, 61, 1), t), out(noteOn(0, 62, 1), t)});
    const QPersistentModelIndex third = model.index(2, 0);
    // Child row 1 shows the group's third outgoing event, note 62, which identifies it after the
    // rows have moved.
    const QPersistentModelIndex thirdChild = model.index(1, 3, model.index(2, 0));
    EXPECT_EQ(removed.count(), 0);

    // One batch with more groups than the model holds: only the newest stay.
    std::vector<ProbeDecoder::event_t> burst;
    for (uint32_t t = 10; t < 17; ++t)
        burst.push_back(in(noteOn(0, 70, 1), t));
    model.addEvents({in(noteOn(0, 64, 1), 4), out(noteOn(0, 64, 1), 4)});
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 0);
    ASSERT_TRUE(third.isValid());
    // Adding a fourth group to a model of three removes row 0, so the third group moves from row 2
    // to row 1.
    EXPECT_EQ(third.row(), 1);
    EXPECT_EQ(model.data(third).toUInt(), 3u);
    ASSERT_TRUE(thirdChild.isValid());
    EXPECT_EQ(thirdChild.parent(), QModelIndex(third));
    EXPECT_EQ(packetAt(model, thirdChild).toUint(), noteOn(0, 62, 1));

    model.addEvents(burst);
    // The burst has seven groups with ticks 10 to 16. Only 14, 15 and 16 fit, so the third group's
    // row is gone and its index turns invalid.
    EXPECT_FALSE(third.isValid());
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(model.data(model.index(row, 0)).toUInt(), 14u + unsigned(row));
    EXPECT_EQ(proxy.rowCount(), 3);
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
}

// A full model gives up only as many of its oldest rows as the new groups
// need: the view keeps showing every group it can hold, and no insertion
// removes more rows than it adds.
TEST(EventModelBoundTest, AFullModelRemovesOnlyTheRowsThatOverflow)
{
    constexpr uint32_t capacity = 100;
    const struct
    {
        const char* name;
        uint32_t added;
    } cases[] = {
        {"one group", 1},
        {"a small batch", 7},
        {"exactly the capacity", capacity},
        {"more than the model holds", 2 * capacity + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventModel model(nullptr, capacity);
        for (uint32_t t = 1; t <= capacity; ++t)
            model.addEvents({in(noteOn(0, 60, 1), t), out(noteOn(0, 60, 1), t)});
        // The spy is created once the model is exactly full, so it records only removals caused by
        // the batch.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        std::vector<ProbeDecoder::event_t> batch;
        for (uint32_t t = capacity + 1; t <= capacity + c.added; ++t)
            batch.push_back(in(noteOn(0, 61, 1), t));
        model.addEvents(batch);

        int removedRows = 0;
        for (const QList<QVariant>& signal : removed)
            removedRows += signal[2].toInt() - signal[1].toInt() + 1;
        // This holds even beyond the capacity: 250 added groups remove the 100 old rows and also
        // the first 150 of the batch.
        EXPECT_EQ(removedRows, int(c.added));
        ASSERT_EQ(model.rowCount(), int(capacity));
        // Ticks equal the group's number, so adding 7 to 100 leaves ticks 8 to 107, and adding 250
        // leaves 251 to 350.
        EXPECT_EQ(model.data(model.index(0, 0)).toUInt(), c.added + 1) << "the oldest kept group";
        EXPECT_EQ(model.data(model.index(int(capacity) - 1, 0)).toUInt(), capacity + c.added);
    }
}
