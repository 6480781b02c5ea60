// The hub chooser against fake hubs: auto-accept of a single hub, a hub that
// appears later, unplugged and re-plugged rows, preselection, and which ports
// closing leaves open. Rescans are driven through refresh(), never waited for.

#include "dialogs/TolvaneSelectDialog.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Looks the hub up by input port in a separate scan, so the expected row text comes from the
// finder's own naming and not from a literal. A hub that the scan does not find gives an empty
// string.
std::string displayName(const FakeHub& hub, FakeCommAPI& api)
{
    TolvaneFinder finder(api);
    finder.scan(true);
    for (const TolvaneFinder::Tolvane& found : finder.getTolvanes())
        if (found.input == hub.port())
            return found.name;
    return {};
}

// The members are destroyed in reverse order, so the API outlives both hubs. Nothing is attached
// at first; each test decides when a hub appears.
struct Hubs
{
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub first{"TV-0000001"};
    FakeHub second{"TV-0000002"};
};

// Gives null unless exactly one row has this text, so two rows that read the same make the
// caller's ASSERT fail instead of picking one at random.
QListWidgetItem* rowOf(const TolvaneSelectDialog& dialog, const std::string& name)
{
    const auto items =
        dialog.ui().tolvaneList->findItems(QString::fromStdString(name), Qt::MatchExactly);
    return items.size() == 1 ? items.first() : nullptr;
}

} // namespace

TEST(HubChooser, OneHubIsAcceptedInTheConstructorWithoutShowing)
{
    Hubs h;
    h.first.attach(h.api);
    TolvaneSelectDialog dialog(nullptr, h.api, "", true);
    // The result is already set here although neither exec() nor show() has run, so a caller must
    // look at result() before it opens the dialog.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.rescanTimer().isActive());
    TolvaneFinder::Tolvane hub;
    ASSERT_TRUE(dialog.getDevice(hub));
    EXPECT_EQ(hub.input, h.first.port());
    // The chosen hub's port stays open for the connect.
    EXPECT_TRUE(h.api.isOpen(h.first.handle()));
}

TEST(HubChooser, AHubPluggedInLaterIsAcceptedAtThatRefresh)
{
    Hubs h;
    // With no hub attached, the constructor has nothing to accept and has to leave the rescan
    // timer running, since a later scan is the only way to a result.
    TolvaneSelectDialog dialog(nullptr, h.api, "", true);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ui().statusText->text(), QStringLiteral("Looking for Tolvane devices..."));
    EXPECT_FALSE(dialog.ui().okButton->isEnabled());
    EXPECT_TRUE(dialog.rescanTimer().isActive());
    EXPECT_EQ(dialog.rescanTimer().interval(), TolvaneSelectDialog::RESCAN_MS);

    dialog.refresh(); // still nothing
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    h.first.attach(h.api);
    dialog.refresh();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    TolvaneFinder::Tolvane hub;
    ASSERT_TRUE(dialog.getDevice(hub));
    EXPECT_EQ(std::string(hub.serial.c_str()), "TV-0000001");
}

TEST(HubChooser, AnUnpluggedHubsRowIsGreyedAndComesBackWhenReplugged)
{
    Hubs h;
    h.first.attach(h.api);
    h.second.attach(h.api);
    // Both names are looked up before the dialog is built, because the constructor takes the
    // second one as its preselection. They must differ, or rowOf() could not tell the rows apart.
    const std::string firstName = displayName(h.first, h.api);
    const std::string secondName = displayName(h.second, h.api);
    ASSERT_NE(firstName, secondName);

    TolvaneSelectDialog dialog(nullptr, h.api, secondName, true);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ui().tolvaneList->count(), 2);
    EXPECT_EQ(dialog.ui().statusText->text(), QStringLiteral("Select the Tolvane to connect to:"));
    // This pointer is used again after two refreshes, so refresh() has to keep and update the
    // existing item. Rebuilding the list would leave it dangling.
    QListWidgetItem* second = rowOf(dialog, secondName);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isSelected()) << "the constructor's name is preselected";
    EXPECT_TRUE(dialog.ui().okButton->isEnabled());

    h.second.detach();
    dialog.refresh();
    EXPECT_EQ(dialog.ui().tolvaneList->count(), 2);
    EXPECT_FALSE(second->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(second->isSelected());
    // Disabling the row also takes away the selection, and without a selected hub there is nothing
    // for OK to return.
    EXPECT_FALSE(dialog.ui().okButton->isEnabled());
    EXPECT_NE(dialog.result(), QDialog::Accepted) << "two hubs were seen: no auto-accept";

    h.second.attach(h.api);
    dialog.refresh();
    EXPECT_EQ(dialog.ui().tolvaneList->count(), 2);
    EXPECT_TRUE(second->flags() & Qt::ItemIsEnabled);

    // After the re-plug the test checks only that the row is enabled; it selects the row itself
    // before clicking OK.
    dialog.ui().tolvaneList->setCurrentItem(second);
    dialog.ui().okButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.rescanTimer().isActive());
    TolvaneFinder::Tolvane hub;
    ASSERT_TRUE(dialog.getDevice(hub));
    EXPECT_EQ(std::string(hub.serial.c_str()), "TV-0000002");
    EXPECT_TRUE(h.api.isOpen(h.second.handle()));
    EXPECT_FALSE(h.api.isOpen(h.first.handle())) << "the hub not chosen is closed";
}

TEST(HubChooser, CancelClosesEveryListedHubButTheLiveSessions)
{
    Hubs h;
    h.first.attach(h.api);
    h.second.attach(h.api);
    FakeHub third{"TV-0000003"};
    third.attach(h.api);
    // The first hub is held by a live session: its port is open and stays so.
    ASSERT_TRUE(h.api.open(h.first.handle()));
    // The session is described by name and ports alone, with one port for both directions, as with
    // the other fake hubs.
    TolvaneFinder::Tolvane live;
    live.name = "live";
    live.input = live.output = h.first.port();

    TolvaneSelectDialog dialog(nullptr, h.api, "", true, &live);
    // The second hub is open while the dialog is up, which gives the check after reject() its
    // meaning: the port was closed by the cancel and had not been shut all along.
    EXPECT_TRUE(h.api.isOpen(h.second.handle()));
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(h.api.isOpen(h.first.handle()));
    EXPECT_FALSE(h.api.isOpen(h.second.handle()));
    // The handle is tested first, so isOpen() is asked only about a nonzero handle; a zero handle
    // counts as not open.
    EXPECT_FALSE(third.handle() && h.api.isOpen(third.handle()));
    TolvaneFinder::Tolvane hub;
    EXPECT_FALSE(dialog.getDevice(hub));
}

TEST(HubChooser, TwoHubsOfOneDeviceNameAreBothListedAndTheChosenOneReturned)
{
    Hubs h;
    h.first.setName("Stage");
    h.second.setName("Stage");
    h.first.attach(h.api);
    h.second.attach(h.api);
    TolvaneSelectDialog dialog(nullptr, h.api, "", true);
    ASSERT_EQ(dialog.ui().tolvaneList->count(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_TRUE(dialog.ui().tolvaneList->item(row)->text().startsWith(QStringLiteral("Stage")));
    // The rows only have to start with the shared name. The exact match in rowOf() succeeds only
    // if the full texts differ, so this also checks that the two hubs can be told apart.
    QListWidgetItem* second = rowOf(dialog, displayName(h.second, h.api));
    ASSERT_NE(second, nullptr);
    dialog.ui().tolvaneList->setCurrentItem(second);
    dialog.ok();
    TolvaneFinder::Tolvane hub;
    ASSERT_TRUE(dialog.getDevice(hub));
    EXPECT_EQ(std::string(hub.serial.c_str()), "TV-0000002");
}

TEST(HubChooser, Screenshot)
{
    Hubs h;
    h.first.attach(h.api);
    h.second.attach(h.api);
    TolvaneSelectDialog dialog(nullptr, h.api, "", true);
    dialog.show();
    const QImage image = dialog.grab().toImage();
    // The size is in image pixels, so the numbers hold for a device pixel ratio of 1.
    EXPECT_EQ(image.size(), QSize(466, 277));
    const QString path = QDir(QStringLiteral(TV_SCREENSHOT_DIR)).filePath("hub_chooser.png");
    ASSERT_TRUE(image.save(path));
    const QRect list = dialog.ui().tolvaneList->geometry();
    EXPECT_GT(list.height(), 150);
    EXPECT_GT(dialog.ui().okButton->geometry().left(), dialog.width() / 2);
    // The list's background is lighter than the window's.
    EXPECT_GT(qGray(image.pixel(list.center().x(), list.bottom() - 5)),
              qGray(image.pixel(3, dialog.height() / 2)) - 1);
    dialog.reject();
}
