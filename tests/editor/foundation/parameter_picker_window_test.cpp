// The parameter browser window over the application's catalog: its widgets
// and texts, the search's debounce, choosing a binding, the device popup,
// the loading and error states and the kept geometry.

#include "foundation/EditorApp.h"
#include "foundation/ParameterPicker.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "catalog_test_util.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Each test builds real ParameterPicker windows over a catalog made for it alone and drives them
// with simulated keys, mouse events and direct calls, then reads back widget texts, model rows and
// the chosen binding. SetUp finishes the catalog's preparation first, so windows over the shared
// catalog open with their rows in place. The tests about loading and errors bypass that by making
// a catalog of their own. Widgets are looked up by object name, so renaming one in the window
// breaks these tests.
class PickerWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Geometry stored by an earlier test would otherwise decide the size of the next window.
        EditorApp::getSettings()->remove("parameterpickerwindow");
        ParameterPickerModel::prepare(catalog);
        // This model exists only to wait on the preparation. A timeout is a fatal failure, and
        // googletest then skips the test body.
        ParameterPickerModel wait(catalog, false);
        if (wait.isLoading()) {
            QSignalSpy spy(&wait, &ParameterPickerModel::loaded);
            ASSERT_TRUE(spy.wait(10000));
        }
    }

    // ASSERT macros need a function returning void, so a missing widget is recorded with EXPECT
    // and its name. The search covers nested children too.
    template <class T> T* child(QWidget& w, const char* name)
    {
        T* found = w.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Declaration order matters: the catalog's initialiser uses files, and members are destroyed
    // in reverse, so the catalog goes before the files it was opened from.
    CatalogFiles files;
    ParameterCatalog catalog{files.applicationCopy()};
};

TEST_F(PickerWindow, HasItsWidgetsAndTexts)
{
    ParameterPicker picker(catalog, 0, false);
    EXPECT_EQ(picker.windowTitle(), QStringLiteral("Parameter Browser"));
    auto* search = child<QLineEdit>(picker, "parameterSearch");
    EXPECT_EQ(search->placeholderText(),
              QStringLiteral("Search parameters, synths, manufacturers..."));
    auto* results = child<QListView>(picker, "parameterResults");
    EXPECT_EQ(results->accessibleName(),
              QStringLiteral("Parameters; press Enter to choose a protocol"));
    auto* status = child<QLabel>(picker, "parameterStatus");
    // The expected count comes from the model, so the text check holds when catalog rows are
    // added.
    EXPECT_EQ(status->text(), QStringLiteral("%1 parameters").arg(picker.model()->rowCount()));
    auto* clear = child<QToolButton>(picker, "clearDevice");
    EXPECT_FALSE(clear->isEnabled());
    auto* device = child<DeviceFilter>(picker, "deviceFilter");
    EXPECT_EQ(device->text(), QStringLiteral("All devices v"));
    EXPECT_NE(device->findChild<QFrame*>("devicePopup"), nullptr);
    EXPECT_NE(device->findChild<QLineEdit*>("deviceSearch"), nullptr);
    EXPECT_NE(device->findChild<QListView*>("deviceResults"), nullptr);
    // A row is current from the start, which gives Enter on the list something to act on.
    EXPECT_TRUE(results->currentIndex().isValid());
}

// Device ids as the filter reports them: -1 is all devices, 0 is the RPN list, and a positive id
// is a product.
TEST_F(PickerWindow, StartsWithTheRpnListForRpnPipes)
{
    // The last argument asks for the RPN list and wins over product 1, so the filter reports 0.
    ParameterPicker rpn(catalog, 1, false, nullptr, true);
    EXPECT_EQ(rpn.deviceFilter()->deviceId(), 0);
    EXPECT_EQ(rpn.deviceFilter()->text(), QStringLiteral("Registered Parameters (RPN) v"));
    EXPECT_EQ(rpn.model()->rowCount(), 16);
    ParameterPicker known(catalog, 3, false);
    EXPECT_EQ(known.deviceFilter()->deviceId(), 3);
    EXPECT_EQ(known.deviceFilter()->toolTip(), QStringLiteral("Aldermoor Audio / Drift Mono"));
    // Product 99 is not in the catalog, so the window falls back to all devices instead of showing
    // an empty list.
    ParameterPicker unknown(catalog, 99, false);
    EXPECT_EQ(unknown.deviceFilter()->deviceId(), -1);
    EXPECT_EQ(unknown.deviceFilter()->text(), QStringLiteral("All devices v"));
}

TEST_F(PickerWindow, TypingIsDebouncedAndReturnFiltersAtOnce)
{
    ParameterPicker picker(catalog, 0, false);
    picker.show();
    // A widget reports focus only while its window is active, and the focus checks below depend on
    // that.
    QApplication::setActiveWindow(&picker);
    auto* search = child<QLineEdit>(picker, "parameterSearch");
    search->setFocus();
    const int all = picker.model()->rowCount();
    QTest::keyClicks(search, "resonance");
    EXPECT_TRUE(picker.filterTimer()->isActive());
    EXPECT_EQ(picker.filterTimer()->interval(), 100);
    EXPECT_EQ(picker.model()->rowCount(), all); // not yet
    // Waiting runs the event loop, which lets the 100 ms timer fire; the 2 s limit only leaves
    // room for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker.model()->rowCount() == 3; }, 2000));

    // Setting the text from code starts the timer as well, so the search must react to every text
    // change and not just to keystrokes.
    search->setText("release");
    EXPECT_TRUE(picker.filterTimer()->isActive());
    // Return stops the pending timer and filters within the same call, hence no waiting before the
    // row count is read. It also hands the focus to the list.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(picker.filterTimer()->isActive());
    EXPECT_EQ(picker.model()->rowCount(), 1);
    EXPECT_TRUE(child<QListView>(picker, "parameterResults")->hasFocus());

    search->setFocus();
    search->setText("zzzz");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(child<QLabel>(picker, "parameterStatus")->text(),
              QStringLiteral("No matching parameters"));
}

TEST_F(PickerWindow, EnterOffersTheProtocolsAndOneBindingCloses)
{
    ParameterPicker picker(catalog, 5, false);
    picker.show();
    QApplication::setActiveWindow(&picker);
    auto* results = child<QListView>(picker, "parameterResults");
    results->setFocus();
    ASSERT_TRUE(results->hasFocus());
    // Enter and Return on the list open the protocol menu.
    QTest::keyClick(results, Qt::Key_Enter);
    QMenu* first = picker.findChild<QMenu*>("protocolMenu");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->close();
    // A deferred delete normally waits for the event loop. Flushing it here removes the closed
    // menu, otherwise the lookup after the second key press could find the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(picker.findChild<QMenu*>("protocolMenu"), nullptr);
    results->setFocus();
    QTest::keyClick(results, Qt::Key_Return);
    auto* menu = picker.findChild<QMenu*>("protocolMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("CC"));
    // The protocol has a single binding, so triggering it accepts the dialog directly without a
    // second menu.
    menu->actions()[0]->trigger();
    EXPECT_EQ(picker.result(), int(QDialog::Accepted));
    EXPECT_EQ(picker.selectedBinding.value("parameter_name").toString(), QStringLiteral("Bypass"));
}

TEST_F(PickerWindow, SeveralBindingsOfAProtocolOfferAMenu)
{
    ParameterPicker picker(catalog, 1, false);
    picker.show();
    // Filtering through the model skips the debounce; the second argument limits the rows to
    // device 1.
    picker.model()->filter("cutoff", 1);
    ASSERT_EQ(picker.model()->rowCount(), 1);
    picker.choose(0, "NRPN");
    EXPECT_EQ(picker.selectedBinding.value("type").toString(), QStringLiteral("NRPN"));
    // Selection and result are reset so that the next two calls can be seen to change nothing.
    picker.selectedBinding = QJsonObject();
    picker.setResult(0);
    picker.choose(0, "RPN"); // none: nothing happens
    picker.choose(7, "CC");  // no such row
    EXPECT_TRUE(picker.selectedBinding.isEmpty());
    picker.choose(0, "CC");
    QMenu* menu = nullptr;
    // Menus are told apart by visibility, since the window may own others that are not open.
    for (QMenu* m : picker.findChildren<QMenu*>())
        if (m->isVisible())
            menu = m;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("CC 74:0 (7_msb)"));
    // The number after the colon is the binding's lsb: choosing "CC 74:106 (14)" must yield lsb
    // 106 below.
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("CC 74:106 (14)"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(picker.selectedBinding.value("lsb").toInt(), 106);
    EXPECT_EQ(picker.result(), int(QDialog::Accepted));
}

TEST_F(PickerWindow, ChipsChooseOnPressAndReleaseOnTheSameChip)
{
    ParameterPicker picker(catalog, 1, false);
    picker.resize(740, 520);
    picker.show();
    picker.model()->filter("resonance", 1);
    ASSERT_EQ(picker.model()->rowCount(), 1);
    auto* results = child<QListView>(picker, "parameterResults");
    const QRect row = results->visualRect(picker.model()->index(0, 0));
    // The metrics must come from the list's own font, or the computed chips would not lie where
    // the list handles the clicks.
    const QFontMetrics metrics(results->font());
    const QRect cc = BindingDelegate::chipRect(row, metrics, 2, 0);
    const QRect nrpn = BindingDelegate::chipRect(row, metrics, 2, 1);
    // Chips are laid out against the right edge, so the last index sits 15 pixels from it.
    EXPECT_EQ(nrpn.right(), row.right() - 15);
    // QRect::right() is the last pixel inside, hence the extra 1: a chip ending at 99 and the next
    // starting at 106 leave a gap of 6.
    EXPECT_EQ(nrpn.left() - cc.right() - 1, 6);

    // Press on a chip, release outside: nothing chosen.
    QTest::mousePress(results->viewport(), Qt::LeftButton, {}, nrpn.center());
    // This point is still inside the row but off the chips, so a release in the same row is not
    // enough to choose.
    QTest::mouseRelease(results->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(5, 5));
    EXPECT_TRUE(picker.selectedBinding.isEmpty());
    QTest::mousePress(results->viewport(), Qt::LeftButton, {}, nrpn.center());
    QTest::mouseRelease(results->viewport(), Qt::LeftButton, {}, nrpn.center());
    EXPECT_EQ(picker.selectedBinding.value("type").toString(), QStringLiteral("NRPN"));
}

// Needs no catalog or window, so it runs without the fixture. A fixed pixel size keeps the font
// independent of the screen's resolution.
TEST(BindingDelegateGeometry, RowAndChipSizes)
{
    QStyleOptionViewItem option;
    QFont font;
    font.setPixelSize(10);
    option.fontMetrics = QFontMetrics(font);
    option.font = font;
    BindingDelegate delegate({}, nullptr);
    const int line = option.fontMetrics.height();
    // Three text lines plus 24 pixels: a line height of 13 gives 63. The invalid index shows that
    // the size does not depend on the row.
    EXPECT_EQ(delegate.sizeHint(option, QModelIndex()), QSize(360, 3 * line + 24));
    const QRect chip = BindingDelegate::chipRect(QRect(0, 0, 360, 63), option.fontMetrics, 1, 0);
    // Minimums apply before the padding: with a 13 pixel line the height is 18 + 10 = 28, and the
    // width is never below 40 + 20 = 60.
    EXPECT_EQ(chip.height(), std::max(18, line) + 10);
    EXPECT_EQ(chip.width(), std::max(40, option.fontMetrics.horizontalAdvance("NRPN")) + 20);
    // A 360 wide rectangle starting at 0 has its right edge at 359, so the chip ends at 344.
    EXPECT_EQ(chip.right(), 359 - 15);
}

TEST_F(PickerWindow, DevicePopupSearchesAndEscapeKeepsTheDevice)
{
    ParameterPicker picker(catalog, 0, false);
    picker.show();
    DeviceFilter* device = picker.deviceFilter();
    device->openPopup();
    EXPECT_TRUE(device->popup()->isVisible());
    EXPECT_GE(device->popup()->width(), 360);
    QTest::keyClicks(device->popupSearch(), "drift");
    ASSERT_EQ(device->popupList()->model()->rowCount(), 2); // "All devices" stays
    // Row 0 is the permanent "All devices" entry, so the first real match becomes current and
    // Return can take it.
    EXPECT_EQ(device->popupList()->currentIndex().row(), 1);
    QTest::keyClick(device->popupSearch(), Qt::Key_Escape);
    EXPECT_FALSE(device->popup()->isVisible());
    EXPECT_EQ(device->deviceId(), -1);

    // Reopening starts with an empty search; the text typed before Escape must not linger.
    device->openPopup();
    EXPECT_TRUE(device->popupSearch()->text().isEmpty());
    QTest::keyClicks(device->popupSearch(), "nothing matches this");
    EXPECT_EQ(device->popupList()->model()->rowCount(), 1);
    device->popupSearch()->clear();
    QTest::keyClicks(device->popupSearch(), "fjell");
    QTest::keyClick(device->popupSearch(), Qt::Key_Return);
    EXPECT_FALSE(device->popup()->isVisible());
    EXPECT_EQ(device->deviceId(), 4);
    // Choosing a device refilters at once, unlike typing in the parameter search.
    EXPECT_EQ(picker.model()->rowCount(), 6);
    EXPECT_TRUE(child<QToolButton>(picker, "clearDevice")->isEnabled());
    child<QToolButton>(picker, "clearDevice")->click();
    EXPECT_EQ(picker.deviceFilter()->deviceId(), -1);
    EXPECT_FALSE(child<QToolButton>(picker, "clearDevice")->isEnabled());
}

TEST_F(PickerWindow, CatalogErrorPointsToTheRpnList)
{
    ParameterCatalog broken{QString()};
    ParameterPicker picker(broken, 0, false);
    // A failed load also ends with the loaded signal, so the wait is the same as for a good
    // catalog.
    if (picker.model()->isLoading()) {
        QSignalSpy spy(picker.model(), &ParameterPickerModel::loaded);
        ASSERT_TRUE(spy.wait(10000));
    }
    auto* status = child<QLabel>(picker, "parameterStatus");
    EXPECT_EQ(status->text(),
              QStringLiteral("No matching parameters \u2014 Synth catalog unavailable. "
                             "Choose Registered Parameters (RPN) for standard controls."));
    // The 16 registered parameters do not depend on the catalog, so this list still works when the
    // catalog fails to open.
    ParameterPicker rpn(broken, 0, false, nullptr, true);
    EXPECT_EQ(child<QLabel>(rpn, "parameterStatus")->text(), QStringLiteral("16 parameters"));
}

TEST_F(PickerWindow, LoadingStateUntilThePreparationEnds)
{
    CatalogFiles more;
    // A separate copy is used because the fixture's catalog is already prepared and would never
    // show the loading state.
    ParameterCatalog fresh(more.applicationCopy());
    ParameterPicker picker(fresh, 0, false);
    // Preparation races with the window's construction. If it wins there is no loading state to
    // check, so the test is skipped, not failed.
    if (!picker.model()->isLoading())
        GTEST_SKIP() << "prepared before the window looked";
    EXPECT_EQ(child<QLabel>(picker, "parameterStatus")->text(),
              QStringLiteral("Loading parameters..."));
    EXPECT_FALSE(child<QListView>(picker, "parameterResults")->isEnabled());
    EXPECT_FALSE(picker.deviceFilter()->isEnabled());
    QSignalSpy spy(picker.model(), &ParameterPickerModel::loaded);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_TRUE(picker.deviceFilter()->isEnabled());
    EXPECT_TRUE(child<QListView>(picker, "parameterResults")->isEnabled());
    EXPECT_GT(picker.model()->rowCount(), 0);
}

TEST_F(PickerWindow, GeometrySurvivesEveryWayOfClosing)
{
    QWidget parent;
    parent.setGeometry(100, 100, 1000, 800);
    {
        ParameterPicker first(catalog, 0, false, &parent);
        // Nothing stored: 80 % of the parent, centred on it.
        EXPECT_EQ(first.size(), QSize(800, 640));
        first.setGeometry(50, 60, 600, 400);
        first.reject();
    }
    EXPECT_FALSE(
        EditorApp::getSettings()->value("parameterpickerwindow/geometry").toByteArray().isEmpty());
    {
        ParameterPicker second(catalog, 0, false, &parent);
        EXPECT_EQ(second.size(), QSize(600, 400));
        // Each window leaves a size different from the one it restored, so a way of closing that
        // stores nothing shows up in the next window.
        second.resize(620, 410);
        // Closes by choosing, with whichever protocol row 0 lists first, so no catalog content is
        // fixed here.
        second.choose(0, ParameterPickerModel::protocols(second.model()->item(0)).first());
    }
    {
        ParameterPicker third(catalog, 0, false, &parent);
        EXPECT_EQ(third.size(), QSize(620, 410));
        third.resize(640, 420);
        third.show();
        // The third way out is the Escape key, as opposed to the direct reject() call used first.
        QTest::keyClick(&third, Qt::Key_Escape);
    }
    ParameterPicker fourth(catalog, 0, false, &parent);
    EXPECT_EQ(fourth.size(), QSize(640, 420));
}

TEST_F(PickerWindow, DeviceFilterInstalledAfterLoadingKeepsItsStartingDevice)
{
    // Large enough that the window is built while the rows are prepared.
    CatalogFiles more;
    const QString path = more.path("large.db");
    QString error;
    ASSERT_TRUE(catalogfixture::buildLarge(path, 200, 20000, &error)) << error.toStdString();
    struct Case
    {
        const char* name;
        quint16 productId;
        bool rpnFirst;
        int device;
    };
    // Expected devices: product 3 stays 3, the RPN request overrides product 1 and gives 0, and
    // the absent product 1500 gives -1.
    const Case cases[] = {
        {"product", 3, false, 3}, {"rpn list", 1, true, 0}, {"unknown", 1500, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new catalog for each case makes the preparation start again, so every window is built
        // while its rows are still loading.
        ParameterCatalog fresh(path);
        ParameterPicker picker(fresh, c.productId, false, nullptr, c.rpnFirst);
        if (!picker.model()->isLoading())
            GTEST_SKIP() << "prepared before the window looked";
        QSignalSpy spy(picker.model(), &ParameterPickerModel::loaded);
        ASSERT_TRUE(spy.wait(10000));
        EXPECT_EQ(picker.deviceFilter()->deviceId(), c.device);
        // The RPN list, device 0, counts as a choice that can be cleared; only -1 leaves the
        // button disabled.
        EXPECT_EQ(child<QToolButton>(picker, "clearDevice")->isEnabled(), c.device >= 0);
        // Without rows the loop below would pass without checking anything.
        ASSERT_GT(picker.model()->rowCount(), 0);
        for (int r = 0; r < picker.model()->rowCount(); ++r)
            if (c.device >= 0) {
                // Checking the rows as well as the filter shows that the starting device was
                // applied to the loaded list and not merely displayed.
                ASSERT_EQ(picker.model()->item(r).productId, c.device) << r;
            }
    }
}
