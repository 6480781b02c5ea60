// The mapping dialog: the fields it shows from a mapping record and the
// bytes it writes back.
#include "dialogs/MappingDialog.h"

#include "pipes/PipeNameProvider.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using midilib::MidiMappings;
using midilib::ParamMapping;

namespace {

// Supplies the PipeModel that the dialog's constructor needs, built on a bare widget with no
// preset behind it. The model is declared last and so is destroyed before the provider and the
// pane it refers to.
class MappingDialogTest : public ::testing::Test
{
protected:
    MappingDialogTest()
    {
        auto* layout = new QVBoxLayout(&pane);
        auto* splitter = new QSplitter(Qt::Vertical, &pane);
        layout->addWidget(splitter);
        auto* view = new QTreeView(splitter);
        delegate = new ParamDelegate(view);
        model = std::make_unique<PipeModel>(&pane, layout, splitter, *delegate, names);
    }

    // Fills the mapping from byte 0 on and leaves the bytes not given at zero; the list must not
    // be longer than the mapping, as nothing checks it. The index 17 is arbitrary and lets a test
    // see that the dialog passes it through.
    static MidiMappings::param_info_t record(std::initializer_list<uint8_t> bytes, uint8_t number)
    {
        MidiMappings::param_info_t info{};
        size_t i = 0;
        for (uint8_t b : bytes)
            info.mapping.data[i++] = b;
        info.index = 17;
        info.number = number;
        return info;
    }
    // Finds a widget by its object name. A missing one is reported under that name, and the null
    // pointer is still returned.
    template <typename T> T* field(MappingDialog& d, const char* name)
    {
        T* found = d.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Runs the dialog, `edit` first, and answers it.
    int run(MappingDialog& d, const std::function<void()>& edit, bool accept)
    {
        // exec() blocks until the dialog closes, so the edit is queued beforehand and runs once
        // the dialog's event loop has started. With the dialog as context, the call is dropped if
        // the dialog is gone by then.
        QTimer::singleShot(0, &d, [&d, edit, accept] {
            edit();
            if (accept)
                d.accept();
            else
                d.reject();
        });
        return d.exec();
    }

    QWidget pane;
    BasePipeNameProvider names;
    ParamDelegate* delegate = nullptr;
    std::unique_ptr<PipeModel> model;
};

} // namespace

TEST_F(MappingDialogTest, ShowsTheRecordAndWritesTheExactBytes)
{
    // Port 3, channel 11, pipe 0x55, 10..100, Note On & Off, Clip, drop, a
    // stray bit 2, parameter 0x21, next entry 0x1234 with bit 15 set.
    const auto info =
        record({0x3A, 0x55, 10, 100, 0x02 | 0x04 | 0x40 | 0x80, 0x21, 0x34, 0x92}, 200);
    // Byte 0, 0x3A, splits into port 3 and a low nibble of 10, shown as channel 11. The last two
    // bytes are read low byte first: 0x34, 0x92 give 0x9234, which is 0x1234 with bit 15 set.
    MappingDialog dialog(nullptr, info, names, *model);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Mapping"));
    EXPECT_EQ(field<QComboBox>(dialog, "port")->currentIndex(), 3);
    EXPECT_EQ(field<QSpinBox>(dialog, "channel")->value(), 11);
    EXPECT_EQ(field<QComboBox>(dialog, "type")->currentText(),
              QStringLiteral("Note On & Note Off"));
    EXPECT_EQ(field<QComboBox>(dialog, "mode")->currentText(), QStringLiteral("Clip"));
    EXPECT_EQ(field<QSpinBox>(dialog, "low")->value(), 10);
    EXPECT_EQ(field<QSpinBox>(dialog, "high")->value(), 100);
    EXPECT_TRUE(field<QCheckBox>(dialog, "skip")->isChecked());
    // The record's number is 200, so the box has to limit it when it loads the value.
    auto* id = field<MappingDialog::NumberBox>(dialog, "id");
    EXPECT_EQ(id->value().value, 127) << "a number above 127 is shown as 127";
    EXPECT_EQ(field<QComboBox>(dialog, "port")->count(), 16);
    EXPECT_EQ(field<QComboBox>(dialog, "port")->itemText(15), port2string(names, 15, false));

    // Port and channel are both set to their highest values, which fills both nibbles of byte 0,
    // so an overflow from one into the other would show.
    const int result = run(
        dialog,
        [&] {
            field<QSpinBox>(dialog, "channel")->setValue(16);
            field<QComboBox>(dialog, "port")->setCurrentIndex(15);
        },
        true);
    EXPECT_EQ(result, QDialog::Accepted);
    const ParamMapping& m = dialog.info().mapping;
    EXPECT_EQ(m.data[0], 0xFF) << "port 15 high nibble, channel 16 as 15";
    EXPECT_EQ(m.data[1], 0x55);
    EXPECT_EQ(m.data[2], 10);
    EXPECT_EQ(m.data[3], 100);
    // The byte came in as 0xC6 and goes out as 0xC2: the type and the two upper flags survive, the
    // stray bit does not.
    EXPECT_EQ(m.data[4], 0x02 | 0x40 | 0x80) << "bits 2-4 written as 0";
    EXPECT_EQ(m.data[5], 0x21);
    EXPECT_EQ(m.getNext(), 0x1234);
    EXPECT_FALSE(m.isBusy()) << "bit 15 written as 0";
    // The limited value is what gets stored, so accepting turns 200 into 127 even though nobody
    // touched the number.
    EXPECT_EQ(dialog.info().number, 127);
    EXPECT_EQ(dialog.info().index, 17);
}

TEST_F(MappingDialogTest, LowAboveHighIsKeptAndCancelChangesNothing)
{
    const auto info = record({0x00, 0x05, 0, 127, 0x00, 0x02, 0, 0}, 7);
    {
        MappingDialog dialog(nullptr, info, names, *model);
        run(
            dialog,
            [&] {
                field<QSpinBox>(dialog, "low")->setValue(100);
                field<QSpinBox>(dialog, "high")->setValue(20);
            },
            true);
        // The two limits are neither swapped nor clamped to each other: 100 over 20 is stored as
        // entered.
        EXPECT_EQ(dialog.info().mapping.data[2], 100);
        EXPECT_EQ(dialog.info().mapping.data[3], 20);
    }
    // The first dialog worked on its own copy, so this one starts from the untouched record again.
    MappingDialog dialog(nullptr, info, names, *model);
    EXPECT_EQ(run(
                  dialog, [&] { field<QSpinBox>(dialog, "low")->setValue(90); }, false),
              QDialog::Rejected);
    // The 64-bit form compares the whole mapping at once, not just the limit that was edited.
    EXPECT_EQ(dialog.info().mapping.toU64(), info.mapping.toU64());
    EXPECT_EQ(dialog.info().number, 7);
}

TEST_F(MappingDialogTest, TheChooserButtonFollowsTheTypeAndTheNumberStays)
{
    MappingDialog dialog(nullptr, record({0x00, 0x05, 0, 127, 0x01, 0x02, 0, 0}, 60), names,
                         *model);
    auto* id = field<MappingDialog::NumberBox>(dialog, "id");
    QToolButton* chooser = id->findChild<QToolButton*>(QStringLiteral("chooseCC"));
    ASSERT_NE(chooser, nullptr);
    // The dialog is not shown in this test, so isVisible() would be false in any case.
    // isVisibleTo() tells whether the button would appear along with the dialog.
    EXPECT_FALSE(chooser->isVisibleTo(&dialog));
    // For a note type the number follows the global note display style. Choosing the type at index
    // 0 below switches it to a plain number, so 60 reads "60".
    EXPECT_EQ(id->value().getDisplayStyle(), NoteValue::s_globalDisplayStyle);
    field<QComboBox>(dialog, "type")->setCurrentIndex(0);
    EXPECT_TRUE(chooser->isVisibleTo(&dialog));
    EXPECT_EQ(id->value().value, 60);
    EXPECT_EQ(id->value().getDisplayStyle(), int(NoteValue::NoteNumber));
    EXPECT_EQ(id->text(), QStringLiteral("60"));
    chooser->click(); // no preset behind the model: nothing changes
    EXPECT_EQ(id->value().value, 60);
    // Going back to the note type hides the chooser again, and the number has to survive this
    // change as well.
    field<QComboBox>(dialog, "type")->setCurrentIndex(1);
    EXPECT_FALSE(chooser->isVisibleTo(&dialog));
    EXPECT_EQ(id->value().value, 60);
}

TEST_F(MappingDialogTest, Screenshot)
{
    // Type 0 is the one with the chooser, so the button is in the picture. Byte 0, 0x19, stands
    // for port 1 and channel 10.
    MappingDialog dialog(nullptr, record({0x19, 0x05, 0, 127, 0x00, 0x02, 0, 0}, 74), names,
                         *model);
    dialog.show();
    // Lets pending layout and show events run, so the geometry below is final.
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(TV_SCREENSHOT_DIR "/mapping_dialog.png")));
    auto* id = field<MappingDialog::NumberBox>(dialog, "id");
    QToolButton* chooser = id->findChild<QToolButton*>(QStringLiteral("chooseCC"));
    ASSERT_TRUE(chooser->isVisible());
    // The chooser sits at the right end inside the number field.
    EXPECT_LE(chooser->geometry().right(), id->width() - 1);
    EXPECT_GT(chooser->geometry().left(), id->width() / 2);
    // The labels stand left of their fields, in two columns.
    auto* port = field<QComboBox>(dialog, "port");
    auto* mode = field<QComboBox>(dialog, "mode");
    EXPECT_LT(port->geometry().right(), mode->geometry().left());
    // The buddy link makes the label's shortcut lead to the number field.
    EXPECT_EQ(field<QLabel>(dialog, "label_3")->buddy(), id);
}
