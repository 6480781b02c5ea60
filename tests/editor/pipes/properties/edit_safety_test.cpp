// Edits through setData on every row of every pipe type: a change that
// rebuilds the rows announces nothing for the rows it freed, a value outside
// the edit value's own limits is refused before it reaches the pipe, and a
// change the pipe does not take answers false and leaves no undo step.

#include "PropertiesFixture.h"

#include "pipe_library/midi_pipe_params.h"

#include <QSet>

#include <string>

using namespace properties;

namespace {

// A different edit value of the same kind, inside its limits; invalid when
// the kind has no other value to take.
QVariant changed(const QVariant& edit)
{
    if (edit.userType() == qMetaTypeId<IntegerValue>()) {
        IntegerValue v = edit.value<IntegerValue>();
        if (v.min == v.max)
            return QVariant();
        v.value = v.value < v.max ? v.value + 1 : v.value - 1;
        return QVariant::fromValue(v);
    }
    if (edit.userType() == qMetaTypeId<NoteValue>()) {
        NoteValue v = edit.value<NoteValue>();
        if (v.min == v.max)
            return QVariant();
        v.value = v.value < v.max ? v.value + 1 : v.value - 1;
        return QVariant::fromValue(v);
    }
    if (edit.userType() == qMetaTypeId<RealValue>()) {
        RealValue v = edit.value<RealValue>();
        if (v.min == v.max)
            return QVariant();
        v.value = v.value + v.step <= v.max ? v.value + v.step : v.value - v.step;
        return QVariant::fromValue(v);
    }
    if (edit.userType() == qMetaTypeId<BoolValue>()) {
        BoolValue v = edit.value<BoolValue>();
        v.value = !v.value;
        return QVariant::fromValue(v);
    }
    if (edit.userType() == qMetaTypeId<ComboValue>()) {
        ComboValue v = edit.value<ComboValue>();
        for (int i = 0; i < v.labels.size(); ++i)
            if (i != v.value && !v.disabled.count(i) && !v.hidden.count(i)) {
                v.value = i;
                return QVariant::fromValue(v);
            }
    }
    return QVariant();
}

// The same edit value moved `by` past its lower (by < 0) or upper limit;
// invalid for kinds without numeric limits.
QVariant outside(const QVariant& edit, int by)
{
    const auto move = [by](auto v) {
        v.value = by < 0 ? v.min + by : v.max + by;
        return QVariant::fromValue(v);
    };
    if (edit.userType() == qMetaTypeId<IntegerValue>())
        return move(edit.value<IntegerValue>());
    if (edit.userType() == qMetaTypeId<NoteValue>())
        return move(edit.value<NoteValue>());
    if (edit.userType() == qMetaTypeId<RealValue>()) {
        RealValue v = edit.value<RealValue>();
        v.value = by < 0 ? v.min - v.step : v.max + v.step;
        return QVariant::fromValue(v);
    }
    if (edit.userType() == qMetaTypeId<ComboValue>()) {
        ComboValue v = edit.value<ComboValue>();
        v.value = by < 0 ? -1 : int32_t(v.labels.size());
        return QVariant::fromValue(v);
    }
    return QVariant();
}

class EditSafetyTest : public ViewlessPropertiesTest
{
protected:
    // Every index of a live row, to tell a freed row's index from a live one.
    QSet<void*> liveItems() const
    {
        QSet<void*> items;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex row = model->index(r, 0);
            items.insert(row.internalPointer());
            for (int c = 0; c < model->rowCount(row); ++c)
                items.insert(model->index(c, 0, row).internalPointer());
        }
        return items;
    }

    bool isConditional(const pipe_t& record) const
    {
        return record.getType() >= midilib::PIPE_CC && record.getType() <= 38;
    }
};

TEST_F(EditSafetyTest, ARowRebuildingEditAnnouncesNoFreedRow)
{
    int edited = 0;
    for (const NamedRecord& kind : factoryRecordsOfEveryType()) {
        if (isConditional(kind.record))
            continue; // their rows are refreshed later, from the event loop
        const uint8_t id = add(kind.record);
        ASSERT_NE(id, 0) << kind.name;
        show(id);
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex value = model->index(r, 1);
            if (!(value.data(PipeModel::ParamFlagsRole).toInt() & 0x10))
                continue;
            const QVariant edit = changed(value.data(Qt::EditRole));
            if (!edit.isValid())
                continue;
            const std::string what = std::string(kind.name) + " row " + std::to_string(r);
            bool freedRowAnnounced = false;
            const auto connection =
                QObject::connect(model.get(), &QAbstractItemModel::dataChanged, model.get(),
                                 [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                                     const QSet<void*> live = liveItems();
                                     freedRowAnnounced |=
                                         !live.contains(topLeft.internalPointer())
                                         || !live.contains(bottomRight.internalPointer());
                                 });
            model->setData(value, value.data(PipeModel::PipeRole), PipeModel::PipeRole);
            model->setData(value, edit, Qt::EditRole);
            QObject::disconnect(connection);
            EXPECT_FALSE(freedRowAnnounced) << what;
            ++edited;
            show(id);
        }
    }
    EXPECT_GT(edited, 0);
}

TEST_F(EditSafetyTest, AValueOutsideTheEditValuesLimitsIsRefused)
{
    int tried = 0;
    for (const NamedRecord& kind : factoryRecordsOfEveryType()) {
        const uint8_t id = add(kind.record);
        ASSERT_NE(id, 0) << kind.name;
        show(id);
        for (int r = 0; r < model->rowCount(); ++r) {
            for (int by : {-1, +1, -1000, +1000}) {
                const QModelIndex value = model->index(r, 1);
                if (!(value.flags() & Qt::ItemIsEditable))
                    continue;
                const QVariant edit = outside(value.data(Qt::EditRole), by);
                if (!edit.isValid())
                    continue;
                const std::string what = std::string(kind.name) + " row " + std::to_string(r)
                                         + " by " + std::to_string(by);
                const pipe_t before = doc.getPipe(id);
                const int steps = stack.count();
                model->setData(value, value.data(PipeModel::PipeRole), PipeModel::PipeRole);
                EXPECT_FALSE(model->setData(value, edit, Qt::EditRole)) << what;
                EXPECT_FALSE(model->setData(value, edit, PipeModel::PreviewEditRole)) << what;
                EXPECT_EQ(doc.getPipe(id), before) << what;
                EXPECT_EQ(stack.count(), steps) << what;
                ++tried;
                settle();
            }
        }
    }
    EXPECT_GT(tried, 100);
}

// Every row's edit through the pane, undone, gives back the whole record:
// setters that rewrite other fields (sync flags, presets, ranges) included.
TEST_F(EditSafetyTest, EveryRowEditUndoesToTheWholeRecord)
{
    int undone = 0;
    for (const NamedRecord& kind : factoryRecordsOfEveryType()) {
        const uint8_t id = add(kind.record);
        ASSERT_NE(id, 0) << kind.name;
        show(id);
        for (int r = 0; r < model->rowCount(); ++r) {
            show(id);
            settle();
            if (r >= model->rowCount())
                break;
            const QModelIndex value = model->index(r, 1);
            if (!(value.flags() & Qt::ItemIsEditable) || !(value.flags() & Qt::ItemIsEnabled))
                continue;
            const QVariant edit = changed(value.data(Qt::EditRole));
            if (!edit.isValid())
                continue;
            const std::string what = std::string(kind.name) + " row " + std::to_string(r) + " "
                                     + model->index(r, 0).data().toString().toStdString();
            const pipe_t before = doc.getPipe(id);
            const int at = stack.index();
            model->setData(value, value.data(PipeModel::PipeRole), PipeModel::PipeRole);
            if (!model->setData(value, edit, Qt::EditRole))
                continue;
            const pipe_t after = doc.getPipe(id);
            while (stack.index() > at)
                stack.undo();
            EXPECT_EQ(doc.getPipe(id), before) << what;
            stack.redo();
            EXPECT_EQ(doc.getPipe(id), after) << what;
            stack.undo();
            ++undone;
        }
    }
    EXPECT_GT(undone, 100);
}

// The Arpeggiator's setter compares a set value (range + 8) with the signed
// range it reads, so a single write of +k to k - 8 is dropped: the model goes
// by range 0, and undo gives the old range back.
TEST_F(EditSafetyTest, AnArpeggiatorOctaveRangeGoesDownAsFarAsUp)
{
    const uint8_t id = add(MidiPipeFactory::createArpeggiator());
    show(id);
    QModelIndex octave;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() == QStringLiteral("Octave Range"))
            octave = model->index(r, 1);
    ASSERT_TRUE(octave.isValid());
    const IntegerValue start = octave.data(Qt::EditRole).value<IntegerValue>();
    for (int from = 1; from <= 7; ++from) {
        for (int to : {from - 8, -from, 0}) {
            if (to < start.min || to == from)
                continue;
            SCOPED_TRACE(testing::Message() << from << " to " << to);
            IntegerValue v = start;
            v.value = from;
            model->setData(octave, octave.data(PipeModel::PipeRole), PipeModel::PipeRole);
            model->setData(octave, QVariant::fromValue(v), Qt::EditRole);
            ASSERT_EQ(octave.data(Qt::EditRole).value<IntegerValue>().value, from);
            const pipe_t before = doc.getPipe(id);
            const size_t version = doc.version();
            v.value = to;
            model->setData(octave, octave.data(PipeModel::PipeRole), PipeModel::PipeRole);
            EXPECT_TRUE(model->setData(octave, QVariant::fromValue(v), Qt::EditRole));
            EXPECT_EQ(octave.data(Qt::EditRole).value<IntegerValue>().value, to);
            EXPECT_EQ(doc.version(), version + 1);
            stack.undo();
            EXPECT_EQ(doc.getPipe(id), before);
        }
    }
}

// A change the pipe does not take (a setter that refuses the value) answers
// false and leaves neither an undo step nor a new version.
TEST_F(EditSafetyTest, AnEditThePipeDoesNotTakeIsNoChange)
{
    const uint8_t id = add(MidiPipeFactory::createArpeggiator());
    show(id);
    const pipe_t before = doc.getPipe(id);
    const int steps = stack.count();
    const size_t version = doc.version();
    // Parameter 7 written with a value above 15, which the setter ignores.
    update_t update{update_t::Pair(ParamIndex(midilib::arpeggiator_param::OCTAVE_RANGE), 16u)};
    update.pipe = before;
    EXPECT_FALSE(model->performUpdate(update, model->index(0, 1)));
    EXPECT_EQ(doc.getPipe(id), before);
    EXPECT_EQ(stack.count(), steps);
    EXPECT_EQ(doc.version(), version);
}

} // namespace
