// Edits of the rows as document changes, and the mapping rows.

#include "PropertiesFixture.h"

#include "pipes/properties/MappingTexts.h"

#include <QSignalSpy>

using namespace properties;

namespace {

// Counts the row signals of a model.
struct RowSignals
{
    // The spies count from construction on, so build this after the rows are shown, or the reset
    // from filling the model is counted as well.
    explicit RowSignals(QAbstractItemModel* model)
        : resets(model, &QAbstractItemModel::modelReset),
          inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved)
    {}
    QSignalSpy resets;
    QSignalSpy inserted;
    QSignalSpy removed;
};

// The CC/note numbers of a row's mapping children, in row order.
QVector<int> numbersUnder(const QAbstractItemModel& model, const QModelIndex& row)
{
    // Each mapping row carries its whole record under MappingInfoRole in column 0. The numbers are
    // read back through the model and not from the document, so a comparison also checks the order
    // the rows are shown in.
    QVector<int> numbers;
    for (int c = 0; c < model.rowCount(row); ++c)
        numbers << model.index(c, 0, row)
                       .data(PipeModel::MappingInfoRole)
                       .value<midilib::MidiMappings::param_info_t>()
                       .number;
    return numbers;
}

} // namespace

TEST_F(PropertiesTest, CommitIsMeasuredFromTheSnapshotAndUndoesToIt)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    show(id);
    const QModelIndex value = model->index(1, 1);
    const IntegerValue before = value.data(Qt::EditRole).value<IntegerValue>();
    // A copy of the record from before the previews. It serves below both as the snapshot for the
    // commit and as the state that undo must bring back.
    const pipe_t opened = doc.getPipe(id);
    const size_t version = doc.version();
    const int steps = stack.count();

    // The delegate stores the record the editor opened on; that answers false.
    EXPECT_FALSE(model->setData(value, value.data(PipeModel::PipeRole), PipeModel::PipeRole));
    // Previews apply at once and move no version.
    IntegerValue preview = before;
    // The preview goes one above the opened value and the commit three above it, so a commit or an
    // undo that landed on the wrong base would show up as a different number.
    preview.value = before.value + 1;
    ASSERT_TRUE(model->setData(value, QVariant::fromValue(preview), PipeModel::PreviewEditRole));
    EXPECT_EQ(doc.version(), version);
    // The record itself has changed although neither the version nor the undo stack moved, so a
    // preview can't be detected or undone through either of them.
    EXPECT_NE(doc.getPipe(id), opened);
    EXPECT_EQ(value.data(Qt::EditRole).value<IntegerValue>().value, preview.value);
    EXPECT_EQ(stack.count(), steps);

    // The commit starts from the opened value, and the opened record is handed in under PipeRole
    // before the EditRole call. By now the document holds the previewed record, so a step measured
    // from there would undo to before + 1 instead of to the opened record.
    IntegerValue committed = before;
    committed.value = before.value + 3;
    model->setData(value, QVariant::fromValue(opened), PipeModel::PipeRole);
    ASSERT_TRUE(model->setData(value, QVariant::fromValue(committed), Qt::EditRole));
    // One version step covers the whole edit, however many previews came before it.
    EXPECT_EQ(doc.version(), version + 1);
    EXPECT_EQ(value.data(Qt::EditRole).value<IntegerValue>().value, committed.value);
    stack.undo();
    EXPECT_EQ(doc.getPipe(id), opened);

    // A snapshot that is no record is refused as well.
    EXPECT_FALSE(model->setData(value, 5, PipeModel::PipeRole));
}

TEST_F(PropertiesTest, SideActionRunsWithoutChangesAndAnswersFalse)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    show(id);
    QSignalSpy names(model.get(), &PipeModel::editPortNameRequested);
    QSignalSpy resets(model.get(), &PipeModel::previewResetRequested);
    const QModelIndex at = model->index(1, 1);
    QModelIndex updating;
    update_t update = NO_UPDATE;
    // The action captures by reference and runs inside performUpdate, so `updating` records which
    // index the delegate reports while the update is still in progress.
    update.action = [&](IPipeModelActions& actions) {
        updating = delegate->getUpdatingIndex();
        actions.editPortName(17);
        actions.resetPreview();
    };
    const size_t version = doc.version();
    // The answer tells whether the document changed, not whether the action ran: it is false here,
    // yet both requests below have been emitted.
    EXPECT_FALSE(model->performUpdate(update, at));
    ASSERT_EQ(names.count(), 1);
    EXPECT_EQ(names.at(0).at(0).toUInt(), 17u);
    EXPECT_EQ(resets.count(), 1);
    // The delegate's updating index is set only for the duration of the call: it equals `at`
    // inside the action and is invalid again once performUpdate returns.
    EXPECT_EQ(updating, at);
    EXPECT_FALSE(delegate->getUpdatingIndex().isValid());
    EXPECT_EQ(doc.version(), version);

    // With neither pairs nor an action there is nothing to do, and the answer is the same false as
    // for a lone action.
    update_t empty(std::vector<update_t::Pair>{});
    EXPECT_FALSE(model->performUpdate(empty, at));
}

TEST_F(PropertiesTest, RefusalKeepsTheRowsAndTheDocumentsMessage)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    show(id);
    const pipe_t before = doc.getPipe(id);
    const QVector<int> rows = shownParams();
    RowSignals signals_(model.get());
    const QModelIndex value = model->index(1, 1);
    IntegerValue edit = value.data(Qt::EditRole).value<IntegerValue>();
    edit.value += 1;
    // The snapshot equals the document's record here because no preview came first. It is handed
    // in once and serves both the refused attempt and the repeated one below.
    model->setData(value, QVariant::fromValue(before), PipeModel::PipeRole);

    // The block status makes the document refuse the change while it is being applied, so the
    // failure comes from the document and not from the value, which is accepted unchanged further
    // down.
    sync.blockStatus = BLOCK_PRESET_CHANGED;
    EXPECT_FALSE(model->setData(value, QVariant::fromValue(edit), Qt::EditRole));
    EXPECT_EQ(model->getLastUpdateError(),
              QStringLiteral("Tolvane preset changed while applying the update."));
    EXPECT_EQ(doc.getPipe(id), before);
    EXPECT_EQ(shownParams(), rows);
    EXPECT_EQ(signals_.resets.count(), 0);
    // The refusal path has to clear the updating index too, just as the path that succeeds does.
    EXPECT_FALSE(delegate->getUpdatingIndex().isValid());

    // The next update starts without the old message.
    sync.blockStatus = 0;
    EXPECT_TRUE(model->setData(value, QVariant::fromValue(edit), Qt::EditRole));
    EXPECT_TRUE(model->getLastUpdateError().isEmpty());
}

TEST_F(PropertiesTest, LayoutChangingUpdateUnmapsTheParametersThatVanished)
{
    const uint8_t id = add(MidiPipeFactory::createFilterRangeCC());
    show(id);
    // The scan picks one parameter of each kind from the rows shown, and the last match wins.
    // Indexes of zero or below are skipped. The two assertions after the loop stop the test if the
    // type offers no such pair, since the mappings below would then have no valid target.
    ParamIndex mappable = NO_PARAM_INDEX, unmappable = NO_PARAM_INDEX;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex row = model->index(r, 0);
        const ParamIndex p = row.data(PipeModel::ParamIndexRole).toInt();
        if (p <= 0)
            continue;
        if (row.data(PipeModel::ParamFlagsRole).toUInt() & PARAM_FLAG_NOT_MAPPABLE)
            unmappable = p;
        else
            mappable = p;
    }
    ASSERT_NE(mappable, NO_PARAM_INDEX);
    ASSERT_NE(unmappable, NO_PARAM_INDEX);
    // The CC numbers 10, 11 and 12 tell the three mappings apart afterwards: only 10 sits on a
    // parameter that can keep its mapping.
    ASSERT_NE(map(id, mappable, 10), 0);
    ASSERT_NE(map(id, unmappable, 11), 0);
    ASSERT_NE(map(id, 60, 12), 0); // a parameter the type does not have
    show(id);
    RowSignals signals_(model.get());

    // The change itself is just the bypass value. Setting rebuildRows is what makes the update
    // count as a layout change, which resets the model once and drops mappings without a mappable
    // parameter, and `pipe` supplies the record the update starts from.
    update_t update{{ParamIndex(midilib::PARAM_BYPASS), 1u}};
    update.rebuildRows = true;
    update.pipe = doc.getPipe(id);
    ASSERT_TRUE(model->performUpdate(update, model->index(0, 1)));
    EXPECT_EQ(signals_.resets.count(), 1);
    const auto left = doc.getMappings().getPipeParams(id);
    // Three mappings went in and one is left: 11 went because its parameter can't be mapped, 12
    // because the type has no parameter 60.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(int(left.front().mapping.getParam()), mappable);
    EXPECT_EQ(numbersUnder(*model, model->findParamByIndex(mappable)), QVector<int>{10});
    // No row is left of a removed mapping.
    EXPECT_EQ(model->rowCount(model->findParamByIndex(unmappable)), 0);
}

TEST_F(PropertiesTest, MappingRowTexts)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    const ParamIndex target = 1;
    struct Case
    {
        // The fields from port to high are passed to mappingOf in this order. Channels count from
        // zero, so 9 is shown as Ch10 and 15 as Ch16.
        const char* name;
        uint8_t port, channel, number;
        unsigned source, mode;
        uint8_t low, high;
        QString name0, value1;
    };
    const QString note60 = NoteValue(60, 0, 127, NoteValue::Note).toString();
    // Modes 0 to 3 read Scale, Toggle, Clip and Slice; sources 0 to 2 read CC, Note On and Note On
    // & Off, and the note sources show the number as a note name. Source 3 has no text, so its
    // value begins with the blank before the 5, and its high limit of 200 is shown as 127.
    const Case cases[] = {
        {"learned Note On", 2, 9, 60, 1, 0, 0, 127, port2string(names, 2, true) + " Ch10 Scale",
         "Note On " + note60 + QString::fromUtf8(" [0 \u2194 127]")},
        {"CC toggle", 0, 0, 7, 0, 1, 0, 127, port2string(names, 0, true) + " Ch1 Toggle",
         QString::fromUtf8("CC 7 [0 \u2194 127]")},
        {"Note On & Off clip, virtual port", 9, 15, 64, 2, 2, 10, 90,
         port2string(names, 9, false) + " Ch16 Clip",
         "Note On & Off " + NoteValue(64, 0, 127, NoteValue::Note).toString()
             + QString::fromUtf8(" [10 \u2194 90]")},
        {"never triggered, USB port, high capped", 4, 3, 5, 3, 3, 0, 200,
         port2string(names, 4, true) + " Ch4 Slice", QString::fromUtf8(" 5 [0 \u2194 127]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mappings of the previous case would add rows under the same parameter and break the
        // check for exactly one child.
        doc.clearAllMappings();
        ASSERT_NE(
            doc.map(id, c.number,
                    mappingOf(id, target, c.port, c.channel, c.source, c.mode, c.low, c.high)),
            0);
        show(id);
        const QModelIndex row = model->findParamByIndex(target);
        ASSERT_EQ(model->rowCount(row), 1);
        EXPECT_EQ(model->index(0, 0, row).data().toString(), c.name0);
        EXPECT_EQ(model->index(0, 1, row).data().toString(), c.value1);
        EXPECT_EQ(model->index(0, 1, row).data(Qt::EditRole).toString(), c.value1);
        // Column 2 of a mapping row must not pass for a parameter's cell: it gives no parameter
        // index, and its operation is -1.
        EXPECT_FALSE(model->index(0, 2, row).data(PipeModel::ParamIndexRole).isValid());
        EXPECT_EQ(model->index(0, 2, row).data(PipeModel::MappingOpRole).toInt(), -1);
    }
    // These are the first values past the named ones. The null answer has to be handled by whoever
    // builds the row text, as the last case above relies on.
    EXPECT_STREQ(toString(midilib::ParamTriggerSource(3)), nullptr);
    EXPECT_STREQ(toString(midilib::ParamMode(4)), nullptr);
}

TEST_F(PropertiesTest, MappingRowsFollowTheDocumentOneRowAtATime)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    const ParamIndex target = 1;
    map(id, target, 30);
    map(id, target, 10);
    show(id);
    const QModelIndex row = model->findParamByIndex(target);
    // The mappings were added as 30, then 10, but the rows are ordered by number, so CC 30 is at
    // row 1.
    ASSERT_EQ(numbersUnder(*model, row), (QVector<int>{10, 30}));
    // The view's hold on the row under the CC 30 mapping must survive.
    const QPersistentModelIndex thirty = model->index(1, 0, row);

    RowSignals signals_(model.get());
    // The returned value identifies the new mapping: it is matched against info.index below to
    // find its record again.
    const uint16_t twenty = map(id, target, 20);
    model->onPipeChanged(doc.getIndex(id));
    EXPECT_EQ(numbersUnder(*model, row), (QVector<int>{10, 20, 30}));
    EXPECT_EQ(signals_.inserted.count(), 1);
    // Argument 1 of rowsInserted is the first new row. CC 20 lands between 10 and 30 at row 1,
    // which pushes the persistent index of CC 30 from row 1 to row 2.
    EXPECT_EQ(signals_.inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(thirty.row(), 2);

    // An edited mapping keeps its row and shows its new texts.
    midilib::MidiMappings::param_info_t from{};
    for (const auto& info : doc.getMappings().getPipeParams(id))
        if (info.index == twenty)
            from = info;
    // remap takes the old record and the new one, so the edit is made on a copy and `from` must
    // stay exactly as the document holds it.
    midilib::MidiMappings::param_info_t to = from;
    to.mapping.data[0] = 0x05; // channel 6
    ASSERT_NE(doc.remap(from, to), 0);
    model->onPipeChanged(doc.getIndex(id));
    EXPECT_EQ(numbersUnder(*model, row), (QVector<int>{10, 20, 30}));
    EXPECT_TRUE(model->index(1, 0, row).data().toString().contains(QStringLiteral(" Ch6 ")));

    // A removed mapping goes as one removed row.
    doc.unmapParam(10, doc.getMappings().getPipeParams(id).back().index);
    model->onPipeChanged(doc.getIndex(id));
    EXPECT_EQ(numbersUnder(*model, row).size(), 2);
    EXPECT_EQ(signals_.removed.count(), 1);
    // A reset would invalidate the persistent index, which is why the insertion, the edit and the
    // removal must all get by without one.
    EXPECT_EQ(signals_.resets.count(), 0);
    // An index whose row is gone answers -1, and so does indexOf for a number that isn't there, so
    // this holds whether or not CC 30 is the mapping removed.
    EXPECT_EQ(thirty.row(), numbersUnder(*model, row).indexOf(30));
}

TEST_F(PropertiesTest, MappingEnabledByStatusAndFreeSlots)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    show(id);
    struct Case
    {
        const char* name;
        TolvaneSync::Status status;
        bool enabled;
    };
    const Case cases[] = {
        {"not connected", TolvaneSync::STATUS_NOT_CONNECTED, false},
        {"connected", TolvaneSync::STATUS_CONNECTED, true},
        {"syncing", TolvaneSync::STATUS_SYNCING, true},
        {"in sync", TolvaneSync::STATUS_IN_SYNC, true},
        {"bootloader", TolvaneSync::STATUS_BOOTLOADER, false},
    };
    // Five statuses give only two layout changes: the answer turns true at connected and false at
    // bootloader, and a status that leaves the answer as it was emits nothing.
    int layouts = 0;
    QObject::connect(model.get(), &QAbstractItemModel::layoutChanged, [&layouts] { ++layouts; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->onSyncStatusChanged(c.status);
        EXPECT_EQ(model->index(1, 2).data(PipeModel::MappingEnabledRole).toBool(), c.enabled);
    }
    // Each change of the answer repaints: off, on, off.
    EXPECT_EQ(layouts, 2);

    // A full table: the limit is the number of mappings in use.
    model->onSyncStatusChanged(TolvaneSync::STATUS_IN_SYNC);
    // With one mapping in use, a limit of 1 leaves no free slot and a limit of 2 leaves one. The
    // in-sync status is set first because bootloader, the last case, disables mapping whatever the
    // limit.
    map(id, 1, 40);
    model->setModelData(id, &doc, nullptr, 1);
    EXPECT_FALSE(model->index(0, 0).data(PipeModel::MappingEnabledRole).toBool());
    model->setModelData(id, &doc, nullptr, 2);
    EXPECT_TRUE(model->index(0, 0).data(PipeModel::MappingEnabledRole).toBool());
    // The second mapping uses up the limit of 2. The model learns of it through the version
    // change, without another setModelData.
    map(id, 1, 41);
    model->onDocumentVersionChanged(doc.version());
    EXPECT_FALSE(model->index(0, 0).data(PipeModel::MappingEnabledRole).toBool());
}

namespace {
// A preset port name holding a placeholder of the row text.
class PercentNames : public BasePipeNameProvider
{
public:
    QString getPortName(Source* used, PortDir, uint8_t, Source) const override
    {
        if (used)
            *used = SRC_PRESET;
        // Chained QString::arg calls would also replace a placeholder inside text already
        // inserted: "%1 Ch%2" filled with this name and then with 1 would become "Keys 1 Ch1".
        return QStringLiteral("Keys %2");
    }
};
} // namespace

TEST_F(PropertiesTest, PortNamesAreShownAsTheyAre)
{
    PercentNames percent;
    // A separate model is needed because the name provider is given at construction. The provider
    // is declared first so that it outlives the model.
    PipeModel named(nullptr, nullptr, nullptr, *delegate, percent);
    QAbstractItemModelTester watch(&named, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    map(id, 1, 7);
    named.setModelData(id, &doc, nullptr, 100);
    const QModelIndex row = named.findParamByIndex(1);
    ASSERT_EQ(named.rowCount(row), 1);
    EXPECT_EQ(named.index(0, 0, row).data().toString(),
              port2string(percent, 0, true) + QStringLiteral(" Ch1 Scale"));
    EXPECT_TRUE(named.index(0, 0, row).data().toString().contains(QStringLiteral("Keys %2")));
}
