// MIDI learn and the mapping dialog in the main window's properties pane.
#include "AppTestSupport.h"
#include "DocumentTestSupport.h"
#include "HubTestSupport.h"

#include "dialogs/MappingDialog.h"
#include "dialogs/MidiLearn.h"
#include "foundation/ProgressDialogs.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include "../device/hub_session.h"

#include <QSpinBox>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace sessiontest;

// Map in the properties pane with the window's own session on the fake hub.
namespace {

// Adds a fake hub to the scripted editor, so that the window's own session can connect and learn
// without a device. The hub is attached in the constructor body, when both members exist.
struct LearningEditor : ScriptedEditor
{
    LearningEditor() { hub.attach(api); }
    // Members of this struct are destroyed before the base class, which owns the window. The
    // session therefore has to let go of the fake API here, while it still exists.
    ~LearningEditor() { window->session().disconnect(); }
    // Returns void because the ASSERT macros need it. A failed assertion leaves only this
    // function, not the calling test.
    void connectInSync()
    {
        ASSERT_EQ(connectStraightTo(window->session(), hub), TolvaneSync::CONNECT_OK);
        window->download();
        ASSERT_EQ(window->session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    }
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
};

} // namespace

TEST(LearnInPropertiesPane, NoteOnPortTwoChannelTenNoteSixtyBecomesOneMapping)
{
    LearningEditor editor;
    editor.connectInSync();
    PipelineModel& doc = editor.doc();
    const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    // The returned index gives a row of the table model. Going from there to the pipe and back
    // through getIndex() yields the row as the document itself numbers it.
    const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
    doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
    const QModelIndex transpose = doc.index(row, 1);
    editor.window->getPipelineView()->selectSingle(transpose);
    // Gives the properties pane several rounds of the event loop to follow the new selection
    // before its model is examined.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    auto* properties = editor.window->findChild<QTreeView*>(QStringLiteral("properties"));
    auto* model = qobject_cast<PipeModel*>(properties->model());
    ASSERT_NE(model, nullptr);
    const pipe_id_t pipeId = doc.getAt(transpose);
    ASSERT_EQ(model->getPipeId(), pipeId);
    const auto param = *PipeModel::supportedMappingParams(doc.getPipe(pipeId)).begin();
    const QModelIndex paramRow = model->findParamByIndex(param);
    ASSERT_TRUE(paramRow.isValid());

    // Port 2 is cable 1; channel 10 is status 0x99.
    const uint32_t noteOn = midilib::midi_make_event(1, 9, 0x99, 60, 100).toUint();
    // The note must arrive while startMapping() is waiting in its progress dialog. The observer is
    // called with that dialog and only queues the note, which is delivered once the event loop
    // runs again. The observer refers to locals of this test, so it is removed right after the
    // mapping ends.
    const auto learn = [&] {
        MidiLearn::setDialogObserver([&](SizedProgressDialog&) {
            QTimer::singleShot(0, [&] { editor.hub.setValue(32, noteOn); });
        });
        model->startMapping(model->index(paramRow.row(), 2), MAPPING_OP_LEARN);
        MidiLearn::setDialogObserver(nullptr);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    learn();
    // Looked up again, because learning may have rebuilt the rows and the earlier index can't be
    // relied on.
    const QModelIndex refreshed = model->findParamByIndex(param);
    ASSERT_EQ(model->rowCount(refreshed), 1);
    const midilib::MidiMappings::param_info_t learnt =
        model->index(0, 0, refreshed)
            .data(PipeModel::MappingInfoRole)
            .value<midilib::MidiMappings::param_info_t>();
    // The high four bits hold the port index and the low four the channel index, so port 2 and
    // channel 10 give 0x19.
    EXPECT_EQ(learnt.mapping.data[0], 0x19); // port index 1, channel index 9
    EXPECT_EQ(learnt.mapping.data[2], 0);
    EXPECT_EQ(learnt.mapping.data[3], 127);
    EXPECT_EQ(learnt.mapping.data[4], 0x01); // Note On, Scale, passed on
    EXPECT_EQ(learnt.mapping.data[5], uint8_t(param));
    EXPECT_EQ(learnt.number, 60);
    EXPECT_FALSE(model->getBeingMappedIndex().isValid());

    // The same note again adds nothing.
    learn();
    EXPECT_EQ(model->rowCount(model->findParamByIndex(param)), 1);
    EXPECT_FALSE(model->getBeingMappedIndex().isValid());

    // Added through the dialog, which starts from the mapping just learnt
    // (Note On 60 from port 2); a cancelled one on channel 3 adds nothing but
    // is where the next one starts.
    const auto addThroughDialog = [&](bool accept, int channel) {
        // Queued before startMapping(), which doesn't return until the dialog is closed. The timer
        // then finds the visible dialog among the top-level windows and answers it. A channel of 0
        // means that the field is left as the dialog filled it.
        QTimer::singleShot(0, [&, accept, channel] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<MappingDialog*>(w); d && d->isVisible()) {
                    if (channel)
                        d->findChild<QSpinBox*>(QStringLiteral("channel"))->setValue(channel);
                    accept ? d->accept() : d->reject();
                }
        });
        model->startMapping(model->index(model->findParamByIndex(param).row(), 2), MAPPING_OP_ADD);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    addThroughDialog(false, 3);
    EXPECT_EQ(model->rowCount(model->findParamByIndex(param)), 1);
    EXPECT_FALSE(model->getBeingMappedIndex().isValid());
    // No channel is set this time, so the accepted mapping shows what the dialog remembered from
    // the cancelled one.
    addThroughDialog(true, 0);
    ASSERT_EQ(model->rowCount(model->findParamByIndex(param)), 2);
    bool channelThree = false;
    for (int r = 0; r < 2; ++r) {
        const auto m = model->index(r, 0, model->findParamByIndex(param))
                           .data(PipeModel::MappingInfoRole)
                           .value<midilib::MidiMappings::param_info_t>();
        // The order of the two rows is not assumed. 0x12 is port index 1 with channel index 2,
        // that is port 2 and channel 3; the note number is still the learnt 60.
        channelThree |= m.mapping.data[0] == 0x12 && m.mapping.data[4] == 0x01
                        && m.mapping.data[3] == 127 && m.number == 60;
    }
    EXPECT_TRUE(channelThree) << "the learnt note on the cancelled dialog's channel 3";
}
