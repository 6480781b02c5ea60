// The microtunings dialog on a session connected to a fake hub: the slot
// list, import of a .scl file into a slot (written to the hub), the refusals
// that leave the slot as it was, export, and a screenshot.

#include "dialogs/MicrotuningsDialog.h"

#include "device/session/Synchronization.h"
#include "dialogs/Scala.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace {

// Replaces the dialog's three prompts, so a test can click Import or Export without a modal window
// that would block it. File questions are answered from the queues in order, and captions and
// errors are recorded for the test to compare.
class ScriptedMicrotunings : public MicrotuningsDialog
{
public:
    using MicrotuningsDialog::MicrotuningsDialog;
    // One path is used up per question. An empty queue answers with a null string, which stands
    // for a cancelled file dialog.
    std::deque<QString> openAnswers;
    std::deque<QString> saveAnswers;
    QStringList errors;
    // Caption and filter are joined by a space, so one comparison covers both, as in "Import Scala
    // files (*.scl)".
    QStringList captions;

protected:
    QString askOpenFileName(const QString& caption, const QString& filter) override
    {
        captions << caption + QStringLiteral(" ") + filter;
        return take(openAnswers);
    }
    QString askSaveFileName(const QString& caption, const QString& filter) override
    {
        captions << caption + QStringLiteral(" ") + filter;
        return take(saveAnswers);
    }
    void showError(const QString& title, const QString& text) override
    {
        errors << title + QStringLiteral(" / ") + text;
    }

private:
    static QString take(std::deque<QString>& answers)
    {
        if (answers.empty())
            return {};
        // The front is copied before pop_front(), which destroys the element.
        const QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// SetUp() attaches a hub with one named tuning but does not connect, so a test can still change
// the hub's values before it calls connect(). The members are destroyed in reverse order, the
// session before the hub and the API.
class HubMicrotunings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const char name[] = "Pythagorean";
        // The size less one leaves out the terminating zero, so the description holds just the
        // eleven letters.
        hub.microtuning(1).description.assign(name, name + sizeof name - 1);
        // Values are fixed point with 15 fraction bits, and the cast cuts off the rest: 90.225 *
        // 32768 = 2956492.8 is stored as 2956492, which reads back as about 90.22498.
        hub.microtuning(1).values = {uint64_t(90.225 * 32768), uint64_t(203.91 * 32768)};
        hub.attach(api);
    }
    // An ASSERT in a helper leaves only the helper. After a failed connect the failure is
    // recorded, but the calling test runs on.
    void connect()
    {
        version_info_t hardware, firmware;
        HubComMode mode = HCM_APPLICATION;
        ASSERT_EQ(sync.connect(hardware, firmware, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(),
                               hub.port()),
                  TolvaneSync::CONNECT_OK);
    }
    void TearDown() override { sync.disconnect(); }
    // Creates or overwrites a file in the temporary folder. The QFile is closed when it goes out
    // of scope, so the bytes are on disk before the dialog opens the returned path.
    QString file(const char* name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(QLatin1String(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    static QString fixture(const char* name)
    {
        return QDir(QStringLiteral(TV_SCALA_DATA_DIR)).filePath(QLatin1String(name));
    }

    QTemporaryDir dir;
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    TolvaneSync sync;
};

} // namespace

TEST_F(HubMicrotunings, ListsEverySlotAndShowsTheFirst)
{
    connect();
    ScriptedMicrotunings dialog(nullptr, sync);
    QComboBox* slot = dialog.ui().slot;
    ASSERT_EQ(slot->count(), sync.getMaxMicrotunings());
    EXPECT_EQ(slot->itemText(0), QStringLiteral("1: None"));
    EXPECT_EQ(slot->itemText(1), QStringLiteral("2: Pythagorean"));
    // The item data holds the slot number counted from 0, while the item text counts from 1.
    EXPECT_EQ(slot->itemData(4).toInt(), 4);
    // An empty slot still gives a complete Scala text: a comment line, an empty description and a
    // note count of 0.
    EXPECT_EQ(dialog.ui().contents->toPlainText(), QStringLiteral("! Empty\n\n0\n"));
    slot->setCurrentIndex(1);
    // The prefix stops at 90.22 because the stored value is slightly below 90.225, so the digits
    // after that depend on the truncation in SetUp().
    EXPECT_TRUE(
        dialog.ui().contents->toPlainText().startsWith(QStringLiteral("Pythagorean\n2\n90.22")))
        << dialog.ui().contents->toPlainText().toStdString();
}

TEST_F(HubMicrotunings, ImportWritesTheFileToTheHubAndRenamesTheItem)
{
    connect();
    ScriptedMicrotunings dialog(nullptr, sync);
    dialog.ui().slot->setCurrentIndex(2);
    dialog.openAnswers = {fixture("basic.scl")};
    dialog.ui().btnImport->click();
    EXPECT_TRUE(dialog.errors.isEmpty()) << dialog.errors.join(' ').toStdString();
    EXPECT_EQ(dialog.captions.value(0), QStringLiteral("Import Scala files (*.scl)"));
    EXPECT_EQ(dialog.ui().slot->itemText(2), QStringLiteral("3: Test"));
    // The same file is parsed a second time by Scala itself, so the expected values follow the
    // fixture and need no copy here.
    Scala expected;
    QFile in(fixture("basic.scl"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(expected.read(in.readAll()));
    // Read from the fake hub and not from the dialog, so this shows that the import really reached
    // the device.
    const FakeHub::Microtuning& written = hub.microtuning(2);
    ASSERT_EQ(written.values.size(), expected.getData().size());
    // One fixed-point step is 1/32768, about 0.00003, so the tolerance of 0.001 leaves ample room
    // for rounding.
    for (size_t i = 0; i < written.values.size(); ++i)
        EXPECT_NEAR(double(written.values[i]) / 32768, expected.getData()[i], 0.001) << i;
    // The bytes are compared with their length, so a terminating zero sent along with the name
    // would fail here.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(written.description.data()),
                         int(written.description.size())),
              QByteArray("Test"));
    EXPECT_EQ(dialog.ui().contents->toPlainText(), expected.toText());

    // An empty file is an empty tuning: written, and the item reads None.
    dialog.openAnswers = {file("empty.scl", QByteArray())};
    dialog.ui().btnImport->click();
    EXPECT_TRUE(dialog.errors.isEmpty()) << dialog.errors.join(' ').toStdString();
    EXPECT_EQ(dialog.ui().slot->itemText(2), QStringLiteral("3: None"));
    EXPECT_TRUE(hub.microtuning(2).values.empty());
}

TEST_F(HubMicrotunings, RefusedImportsLeaveTheSlotAsItWas)
{
    connect();
    // The count line says 200 and 200 values follow, from 100.0 to 299.0. The text is thus
    // consistent and gets past the parser, so this case fails at the upload instead.
    QByteArray many = "Many\n200\n";
    for (int i = 0; i < 200; ++i)
        many += QByteArray::number(100 + i) + ".0\n";
    // One byte over the limit, the smallest file that must be refused for its size.
    QByteArray huge(int(MicrotuningsDialog::MAX_FILE_BYTES) + 1, '!');
    // Each error is a template whose %1 is replaced by the path in native form. The upload message
    // has no %1, so arg() leaves it as it is and merely logs a warning.
    const struct
    {
        const char* name;
        QString path;
        QString error;
    } cases[] = {
        {"malformed", file("bad.scl", "Bad\nthree\n100.0\n"), "Failed parsing contents of %1!"},
        {"malformed, not UTF-8", file("latin1.scl", QByteArray("Caf\xe9\nthree\n100.0\n")),
         "Failed parsing contents of %1!"},
        {"10 MB", file("huge.scl", huge), "Failed parsing contents of %1!"},
        {"too many values", file("many.scl", many), "Failed uploading to Tolvane!"},
        {"missing", dir.filePath("missing.scl"), "File %1 couldn't be opened for reading!"},
        {"a folder", dir.path(), "File %1 couldn't be opened for reading!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case keeps the error list at exactly one entry, while the hub and
        // the session carry on through all cases.
        ScriptedMicrotunings dialog(nullptr, sync);
        dialog.ui().slot->setCurrentIndex(1);
        const QString text = dialog.ui().contents->toPlainText();
        // Counted after the slot has been selected, so whatever the dialog asked the hub for up to
        // then does not disturb the comparison below.
        const size_t requests = hub.requests().size();
        dialog.openAnswers = {c.path};
        dialog.ui().btnImport->click();
        ASSERT_EQ(dialog.errors.size(), 1);
        EXPECT_EQ(dialog.errors[0],
                  QStringLiteral("Error / ") + c.error.arg(QDir::toNativeSeparators(c.path)));
        EXPECT_EQ(dialog.ui().slot->itemText(1), QStringLiteral("2: Pythagorean"));
        EXPECT_EQ(dialog.ui().contents->toPlainText(), text);
        EXPECT_EQ(hub.microtuning(1).values.size(), 2u);
        // Only the parse failures are held to this. The case with too many values fails in the
        // upload step, where requests may already have gone out.
        if (c.error.startsWith(QStringLiteral("Failed parsing"))) {
            EXPECT_EQ(hub.requests().size(), requests) << "nothing reaches the hub";
        }
    }
    // A cancelled file dialog: nothing, no message.
    ScriptedMicrotunings dialog(nullptr, sync);
    // Both queues are empty, so take() returns a null string to each button.
    dialog.ui().btnImport->click();
    dialog.ui().btnExport->click();
    EXPECT_TRUE(dialog.errors.isEmpty());
}

TEST_F(HubMicrotunings, ExportWritesTheSlotsScalaText)
{
    connect();
    ScriptedMicrotunings dialog(nullptr, sync);
    dialog.ui().slot->setCurrentIndex(1);
    // The target already has contents, which the export has to replace completely. A leftover tail
    // would make the file differ from the text box.
    const QString path = file("out.scl", "old contents that are longer than the new ones........");
    dialog.saveAnswers = {path};
    dialog.ui().btnExport->click();
    EXPECT_TRUE(dialog.errors.isEmpty());
    EXPECT_EQ(dialog.captions.value(0), QStringLiteral("Export As Scala files (*.scl)"));
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    EXPECT_EQ(text, dialog.ui().contents->toPlainText());
    // Round trip into another slot.
    dialog.ui().slot->setCurrentIndex(5);
    dialog.openAnswers = {path};
    dialog.ui().btnImport->click();
    // The description travels with the file, so the other slot takes the same name, and its text
    // must match to the last digit after going through the hub's format again.
    EXPECT_EQ(dialog.ui().slot->itemText(5), QStringLiteral("6: Pythagorean"));
    EXPECT_EQ(dialog.ui().contents->toPlainText(), text);

    // The parent folders do not exist, so the file cannot be created. No error was recorded before
    // this, hence exactly one now.
    dialog.saveAnswers = {dir.filePath("no/such/folder/out.scl")};
    dialog.ui().btnExport->click();
    ASSERT_EQ(dialog.errors.size(), 1);
    EXPECT_TRUE(dialog.errors[0].startsWith(QStringLiteral("Error / File ")));
    EXPECT_TRUE(dialog.errors[0].endsWith(QStringLiteral(" couldn't be opened for writing!")));
}

TEST_F(HubMicrotunings, SlotsTheHubCannotWriteShowButDoNotImport)
{
    // Has to be set before connect(), as the session is expected to report this count once
    // connected.
    hub.setValue(HCV_MICROTUNING_COUNT, 10);
    connect();
    ASSERT_EQ(sync.getMaxMicrotunings(), 10);
    ScriptedMicrotunings dialog(nullptr, sync);
    ASSERT_EQ(dialog.ui().slot->count(), 10);
    // Indexes 7 and 8 sit on both sides of the limit: slot 8 can still be imported into, slot 9
    // can only be viewed and exported.
    dialog.ui().slot->setCurrentIndex(8);
    EXPECT_FALSE(dialog.ui().btnImport->isEnabled());
    EXPECT_FALSE(dialog.ui().btnImport->toolTip().isEmpty());
    EXPECT_TRUE(dialog.ui().btnExport->isEnabled());
    dialog.ui().slot->setCurrentIndex(7);
    EXPECT_TRUE(dialog.ui().btnImport->isEnabled());
}

TEST_F(HubMicrotunings, Screenshot)
{
    connect();
    ScriptedMicrotunings dialog(nullptr, sync);
    dialog.ui().slot->setCurrentIndex(1);
    dialog.show();
    const QImage image = dialog.grab().toImage();
    // Saved before the size is checked, so the picture is there to look at when that check fails.
    ASSERT_TRUE(image.save(QDir(QStringLiteral(TV_SCREENSHOT_DIR)).filePath("microtunings.png")));
    EXPECT_EQ(image.size(), QSize(723, 465));
    EXPECT_GT(dialog.ui().contents->height(), 300);
    // Both positions are mapped to the dialog, which makes them comparable even if the buttons
    // have different parents.
    EXPECT_GT(dialog.ui().btnClose->mapTo(&dialog, QPoint()).x(),
              dialog.ui().btnImport->mapTo(&dialog, QPoint()).x());
}
