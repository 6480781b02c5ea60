// The browser panel and its preset cards against a fake sharing service.
#include "loopcellar_model_support.h"
#include "foundation/EditorApp.h"
#include "sharing/LoopcellarBrowser.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace lctest;
using Model = LoopcellarModel;
using Delegate = LoopcellarItemDelegate;
using loopcellar::QueryParams;

namespace {

// Gives a test a shown browser with 12 presets loaded and the model idle, so rows 0 to 11 can be
// named directly and a further fetch puts a busy row at index 12.
class LoopcellarBrowserTest : public LoopcellarModelTest
{
public:
    void SetUp() override
    {
        LoopcellarModelTest::SetUp();
        // The routes have to stand before the browser is created and shown, because its first
        // query goes out without a call from the test.
        servePresets(12);
        m_browser = std::make_unique<LoopcellarBrowser>();
        m_browser->resize(700, 500);
        m_browser->show();
        ASSERT_TRUE(waitForState(m_browser->model(), Model::STATE_IDLING));
        // The view pages on by itself; load the whole result for fixed rows.
        Model& model = m_browser->model();
        // The predicate does work as well as checking: whenever the model is idle with pages left,
        // it asks for the next one. Idle is required along with the count because a fetch adds a
        // busy row, which rowCount() includes.
        ASSERT_TRUE(waitFor([&] {
            if (model.getState() == Model::STATE_IDLING && model.canFetchMore({}))
                model.fetchMore({});
            return model.getState() == Model::STATE_IDLING && model.rowCount() == 12;
        }));
    }
    void TearDown() override
    {
        m_browser.reset(); // before the service goes
        LoopcellarModelTest::TearDown();
    }
    // Builds the option that a view would pass to its delegate, so a test chooses the card width
    // without resizing the window. The widget is the real list, from which the tests also take the
    // scale factor.
    QStyleOptionViewItem option(int width, int height = 200) const
    {
        QStyleOptionViewItem o;
        o.rect = QRect(0, 0, width, height);
        o.widget = m_browser->ui().lcview;
        return o;
    }

    // Held by pointer so that TearDown can destroy the browser while the base fixture's service
    // still exists.
    std::unique_ptr<LoopcellarBrowser> m_browser;
};

TEST_F(LoopcellarBrowserTest, TheSearchLineBecomesAQuery)
{
    // A search line and the parameters expected from it. The two flags say just whether a limit is
    // set; the exact time is checked once after the loop.
    struct Case
    {
        const char* name;
        const char* text;
        QueryParams::Ids authors;
        QueryParams::Ids categories;
        std::string search;
        bool before;
        bool after;
    };
    // The ids come from the served taxonomies: author ann is 9 and category arp is 5. A slug that
    // isn't found loses its prefix and joins the free text, so "category:nope author:nobody" gives
    // "nope nobody", while the tag line keeps its prefix and has its two spaces reduced to one.
    const Case cases[] = {
        {"known author, words, date",
         "author:ann two words before:2024-01-02T03:04:05+00:00",
         {9},
         {},
         "two words",
         true,
         false},
        {"capital prefix is free text",
         "Author:ann two words",
         {},
         {},
         "Author:ann two words",
         false,
         false},
        {"known category", "category:arp", {}, {5}, "", false, false},
        {"unknown slug is free text",
         "category:nope author:nobody",
         {},
         {},
         "nope nobody",
         false,
         false},
        {"only a lower limit", "after:2024-01-02T03:04:05+00:00", {}, {}, "", false, true},
        {"an unreadable date is dropped", "after:yesterday", {}, {}, "", false, false},
        {"tag words are free text", "tag:bass  x", {}, {}, "tag:bass x", false, false},
    };
    for (const Case& c : cases) {
        const QueryParams p = m_browser->paramsForSearch(QString::fromUtf8(c.text));
        EXPECT_EQ(p.getIncludeAuthorIds(), c.authors) << c.name;
        EXPECT_EQ(p.getIncludeCategoryIds(), c.categories) << c.name;
        EXPECT_EQ(std::string(p.getSearchString()), c.search) << c.name;
        EXPECT_EQ(p.isSet(QueryParams::BEFORE), c.before) << c.name;
        EXPECT_EQ(p.isSet(QueryParams::AFTER), c.after) << c.name;
        EXPECT_EQ(p.getOrderBy(), QueryParams::ORDERBY_MODIFIED) << c.name;
    }
    // 2024-01-02 begins at 1704153600 in UTC, and 03:04:05 adds 3 * 3600 + 4 * 60 + 5 = 11045
    // seconds.
    EXPECT_EQ(m_browser->paramsForSearch("after:2024-01-02T03:04:05+00:00").getAfter(), 1704164645);
}

TEST_F(LoopcellarBrowserTest, TheSortOrderIsRestoredWrittenBackAndReruns)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    settings.setValue("loopcellar/order_by", "download_count_asc");
    m_browser->loadPositionSettings(settings);
    EXPECT_EQ(m_browser->getOrderBy(), LoopcellarBrowser::OB_DOWNLOAD_COUNT_ASC);
    // The entry ends in U+2227, the wedge that marks ascending order.
    EXPECT_EQ(m_browser->ui().orderBy->currentText(), QStringLiteral("Downloads ") + QChar(0x2227));
    // Emptied first, so that the value read below can only have come from writePositionSettings.
    settings.clear();
    m_browser->writePositionSettings(settings);
    EXPECT_EQ(settings.value("loopcellar/order_by").toString(), "download_count_asc");
    // An unknown name must not keep the earlier choice: the order goes back to modified,
    // descending.
    settings.setValue("loopcellar/order_by", "sideways");
    m_browser->loadPositionSettings(settings);
    EXPECT_EQ(m_browser->getOrderBy(), LoopcellarBrowser::OB_MODIFIED_DESC);

    // Lets a query started by the restored order finish, so that the last request read below
    // belongs to the change of the combo box.
    ASSERT_TRUE(waitForState(m_browser->model(), Model::STATE_IDLING));
    // The enum value doubles as the combo index, so the entries must keep the order of the enum.
    // In the query the one value is split into a field and a direction.
    m_browser->ui().orderBy->setCurrentIndex(LoopcellarBrowser::OB_VIEW_COUNT_ASC);
    ASSERT_TRUE(waitForState(m_browser->model(), Model::STATE_IDLING));
    const std::string query = m_service.lastRequest("GET", "/api/alpha/patches/").query;
    EXPECT_NE(query.find("orderby=view_count"), std::string::npos) << query;
    EXPECT_NE(query.find("order=asc"), std::string::npos) << query;
}

TEST_F(LoopcellarBrowserTest, ATagClickSearchesForTheTagAndShowsItInTheLine)
{
    emit m_browser->delegate()->tagClicked({6, "bass", "Bass"}, Delegate::TT_TAG);
    EXPECT_TRUE(m_browser->ui().txtSearch->text().isEmpty()); // queued
    ASSERT_TRUE(waitFor([&] { return !m_browser->ui().txtSearch->text().isEmpty(); }));
    EXPECT_EQ(m_browser->ui().txtSearch->text(), "tag:bass");
    ASSERT_TRUE(waitForState(m_browser->model(), Model::STATE_IDLING));
    const std::string query = m_service.lastRequest("GET", "/api/alpha/patches/").query;
    // The id comes from the clicked taxonomy, not from the line: paramsForSearch would treat
    // "tag:bass" as free text.
    EXPECT_NE(query.find("tags=6"), std::string::npos) << query;
}

// The search field gets its clear button when it first shows (the browser
// shows its status while it loads); the button clears the query.
TEST_F(LoopcellarBrowserTest, TheClearButtonComesWithTheSearchFieldAndResetsTheQuery)
{
    // A second browser is needed because the fixture's one has already been shown, which is past
    // the state that the first check is about.
    LoopcellarBrowser loading;
    EXPECT_FALSE(loading.ui().txtSearch->isClearButtonEnabled());
    loading.show();
    ASSERT_TRUE(waitForState(loading.model(), Model::STATE_IDLING));
    EXPECT_TRUE(loading.ui().txtSearch->isClearButtonEnabled());

    QLineEdit* search = m_browser->ui().txtSearch;
    ASSERT_TRUE(search->isClearButtonEnabled());
    search->setText(QStringLiteral("bass"));
    emit search->returnPressed();
    ASSERT_TRUE(waitForState(m_browser->model(), Model::STATE_IDLING));
    // Qt keeps the clear button as an internal child of the line edit, so it is looked up by type.
    // This relies on the field having no other tool button.
    auto* clear = search->findChild<QToolButton*>();
    ASSERT_NE(clear, nullptr);
    clear->click();
    ASSERT_TRUE(waitForState(m_browser->model(), Model::STATE_IDLING));
    EXPECT_TRUE(search->text().isEmpty());
    // Without a new query after the click, the last request would still be the one for bass and
    // the check below would fail.
    const std::string query = m_service.lastRequest("GET", "/api/alpha/patches/").query;
    EXPECT_EQ(query.find("search=bass"), std::string::npos) << query;
}

TEST_F(LoopcellarBrowserTest, ActivationDisablesThePanelUntilTheDownloadAnswers)
{
    // Row 0 is preset 1, so its answers have to be in place before the activation.
    serveDetail(1, "PRESET");
    QSignalSpy spy(m_browser.get(), &LoopcellarBrowser::patchDownloaded);
    emit m_browser->ui().lcview->activated(m_browser->model().index(0, 0));
    // Checked before any events are processed: the panel is disabled within the activation itself,
    // so no second one can be made from it while the download runs.
    EXPECT_FALSE(m_browser->isEnabled());
    ASSERT_TRUE(waitFor([&] { return spy.count() == 1; }));
    EXPECT_TRUE(m_browser->isEnabled());
    // Argument 3 is the result code, 0 for success; 4 is the file record, 5 the file's bytes and 1
    // the artwork.
    EXPECT_EQ(spy[0][3].toInt(), 0);
    EXPECT_EQ(spy[0][4].value<loopcellar::File>().filename, "f.tvp");
    EXPECT_EQ(spy[0][5].toByteArray(), QByteArray("PRESET"));
    EXPECT_EQ(spy[0][1].value<QImage>().size(), QSize(320, 200));
}

TEST_F(LoopcellarBrowserTest, APresetFilePastItsDeadlineAnswersWithTheDownloadsError)
{
    serveDetail(1, "PRESET");
    // Replaces the file's route after serveDetail has set up its answers, so that the slow reply
    // is the download's and the error reported is the download's too.
    m_service.route("GET", "/files/1.tvp",
                    tricklingReply(tvtest::FakeResponse::typed(200, std::string(400, 'p'),
                                                               "application/octet-stream")));
    setDeadlines(std::chrono::milliseconds(300));
    QSignalSpy spy(m_browser.get(), &LoopcellarBrowser::patchDownloaded);
    emit m_browser->ui().lcview->activated(m_browser->model().index(0, 0));
    EXPECT_FALSE(m_browser->isEnabled());
    ASSERT_TRUE(waitFor([&] { return spy.count() == 1; }));
    EXPECT_TRUE(m_browser->isEnabled());
    EXPECT_EQ(spy[0][3].toInt(), loopcellar::RESULT_DOWNLOAD_FAILED);
    // Bytes that arrived before the deadline must not be handed on as a preset.
    EXPECT_TRUE(spy[0][5].toByteArray().isEmpty());
}

TEST_F(LoopcellarBrowserTest, BusyAndErrorRowsNeverBecomeCurrent)
{
    Model& model = m_browser->model();
    // The 12 presets are all loaded, so this asks for a page past the end. Row 12 is busy while
    // the request runs and turns into the error row when it fails.
    model.fetchMore({});
    ASSERT_EQ(model.getState(), Model::STATE_QUERYING_MORE);
    auto* view = m_browser->ui().lcview;
    view->setCurrentIndex(model.index(0, 0));
    ASSERT_EQ(model.index(12, 0).data(Model::ROLE_TYPE).toInt(), Model::TYPE_BUSY_INDICATOR);
    view->setCurrentIndex(model.index(12, 0));
    // Row 0 was made current first, so a refused change shows as an unchanged row rather than as
    // no current row at all.
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_FALSE(view->selectionModel()->isSelected(model.index(12, 0)));
    // Past the last page the row turns into the error row, which neither.
    ASSERT_TRUE(waitForState(model, Model::STATE_QUERYING_ERROR));
    view->setCurrentIndex(model.index(12, 0));
    EXPECT_EQ(view->currentIndex().row(), 0);
}

TEST_F(LoopcellarBrowserTest, CardsHaveTheNarrowLayoutAndMarginsByRow)
{
    Delegate* d = m_browser->delegate();
    const double s = EditorApp::getScaleFactor(m_browser->ui().lcview);
    Model& model = m_browser->model();
    // A card this narrow has room for the thumbnail alone: an 80 by 80 square in the corner
    // without a margin, no title, and a height equal to the image's.
    const auto narrow = d->ensureLayout(option(int(100 * s)), model.index(0, 0));
    EXPECT_EQ(narrow.imageRect, QRectF(0, 0, 80 * s, 80 * s));
    EXPECT_TRUE(narrow.titleRect.isNull());
    EXPECT_DOUBLE_EQ(narrow.height, 80 * s);

    const auto first = d->ensureLayout(option(600), model.index(0, 0));
    const auto second = d->ensureLayout(option(600), model.index(1, 0));
    // The first row has twice the top margin of the second, and the scaled value is cut to whole
    // pixels: at a scale of 1.5 the tops are 9 and 4.
    EXPECT_DOUBLE_EQ(first.imageRect.top(), std::trunc(6 * s));
    EXPECT_DOUBLE_EQ(second.imageRect.top(), std::trunc(3 * s));
    EXPECT_GE(first.titleRect.left(), 89 * s - 1);
    ASSERT_GE(first.tags.size(), 5u); // by, author, ", tags:", two categories
    EXPECT_EQ(first.tags[0].text, "by");
    EXPECT_EQ(first.tags[1].text, "ann");
    EXPECT_EQ(first.tags[3].text, "arpeggios");
    EXPECT_LT(first.tags[3].rect.left(), first.tags[4].rect.left());
}

TEST_F(LoopcellarBrowserTest, PressingALinkEmitsItsTagAndPlainTextEmitsNothing)
{
    Delegate* d = m_browser->delegate();
    Model& model = m_browser->model();
    const QStyleOptionViewItem o = option(600);
    const QModelIndex row = model.index(0, 0);
    const auto layout = d->ensureLayout(o, row);
    QSignalSpy spy(d, &Delegate::tagClicked);
    // Calls the delegate directly with the option that produced the layout, so the tag rectangles
    // and the event position share one coordinate system.
    auto press = [&](QPointF at) {
        QMouseEvent e(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        d->editorEvent(&e, &model, o, row);
    };
    press(layout.tags[0].rect.center()); // "by"
    EXPECT_EQ(spy.count(), 0);
    press(layout.tags[3].rect.center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<loopcellar::TaxonomyInline>().id, 5);
    EXPECT_EQ(spy[0][1].value<Delegate::TagType>(), Delegate::TT_CATEGORY);
    press(layout.tags[1].rect.center());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][1].value<Delegate::TagType>(), Delegate::TT_AUTHOR);
    EXPECT_EQ(spy[1][0].value<loopcellar::TaxonomyInline>().slug, "ann");
}

TEST_F(LoopcellarBrowserTest, HoverLeavesARowWhenThePointerMovesToAnother)
{
    Delegate* d = m_browser->delegate();
    Model& model = m_browser->model();
    const QStyleOptionViewItem o = option(600);
    auto move = [&](const QModelIndex& row, QPointF at) {
        QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        return d->editorEvent(&e, &model, o, row);
    };
    const QModelIndex row3 = model.index(3, 0);
    const QModelIndex row4 = model.index(4, 0);
    const QPointF link = d->ensureLayout(o, row3).tags[3].rect.center();
    EXPECT_TRUE(move(row3, link));
    // The width passed here must be that of the option given to editorEvent, since layouts are
    // kept by width and row.
    EXPECT_TRUE(d->getLayout(600, 3).tags[3].flags & Delegate::TF_HOVER);
    EXPECT_EQ(m_browser->ui().lcview->cursor().shape(), Qt::PointingHandCursor);
    // The pointer goes straight to row 4 and row 3 gets no event of its own, so the delegate has
    // to remember the hovered row to clear its flag.
    move(row4, d->ensureLayout(o, row4).descriptionRect.center());
    EXPECT_FALSE(d->getLayout(600, 3).tags[3].flags & Delegate::TF_HOVER);
    EXPECT_EQ(m_browser->ui().lcview->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LoopcellarBrowserTest, LayoutsAreComputedOncePerRowAndWidthAndTheSpinnerChangesNone)
{
    Delegate* d = m_browser->delegate();
    Model& model = m_browser->model();
    // Drops what showing the window already computed, so the difference from the count taken next
    // covers this test's layouts alone.
    d->invalidateLayout();
    const int before = d->layoutsComputed();
    // Fifteen size hints over five rows at one width: the first pass computes five layouts and the
    // other two find them cached.
    for (int pass = 0; pass < 3; ++pass)
        for (int r = 0; r < 5; ++r)
            d->sizeHint(option(500), model.index(r, 0));
    EXPECT_EQ(d->layoutsComputed() - before, 5);
    model.fetchMore({});
    ASSERT_EQ(model.rowCount(), 13);
    // Imitates a tick of the busy row's spinner. The count staying at 5 shows that neither this
    // signal nor the insertion of the row drops the layouts above it.
    emit model.dataChanged(model.index(12, 0), model.index(12, 0), {Qt::DisplayRole});
    for (int r = 0; r < 5; ++r)
        d->sizeHint(option(500), model.index(r, 0));
    EXPECT_EQ(d->layoutsComputed() - before, 5);
    // A real change of a row does invalidate it.
    emit model.dataChanged(model.index(2, 0), model.index(2, 0), {});
    d->sizeHint(option(500), model.index(2, 0));
    EXPECT_EQ(d->layoutsComputed() - before, 6);
    // Waits out the query started above, so that it isn't still running when the fixture is torn
    // down.
    ASSERT_TRUE(waitForState(model, Model::STATE_QUERYING_ERROR));
}

TEST_F(LoopcellarBrowserTest, ScreenshotOfFiveCards)
{
    auto* view = m_browser->ui().lcview;
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
    EXPECT_FALSE(m_browser->ui().statusFrame->isVisible());
    QCoreApplication::processEvents();
    const QImage shot = m_browser->grab().toImage();
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/loopcellar_browser.png");
    ASSERT_TRUE(shot.save(path));
    // The first card's thumbnail is drawn from the artwork (blue channel 200).
    const QRect card = view->visualRect(m_browser->model().index(0, 0));
    ASSERT_GT(card.height(), 80);
    const QPoint inThumb =
        view->viewport()->mapTo(m_browser.get(), card.topLeft() + QPoint(40, 40));
    EXPECT_NEAR(qBlue(shot.pixel(inThumb)), 200, 20);
    // One centred crop fills the rounded square: red rises left to right.
    const int left = qRed(shot.pixel(inThumb - QPoint(28, 0)));
    const int right = qRed(shot.pixel(inThumb + QPoint(28, 0)));
    EXPECT_LT(left, qRed(shot.pixel(inThumb)));
    EXPECT_LT(qRed(shot.pixel(inThumb)), right);
    // QRect::bottom() is top + height - 1, so the + 1 asks for cards that touch without a gap.
    EXPECT_EQ(view->visualRect(m_browser->model().index(1, 0)).top(), card.bottom() + 1);
}

TEST_F(LoopcellarBrowserTest, ADpiChangeSetsTheMinimumHeightAndDropsTheLayouts)
{
    Delegate* d = m_browser->delegate();
    // Fills the cache for this option; the identical call after the change would compute nothing
    // if the layouts had been kept.
    d->sizeHint(option(500), m_browser->model().index(0, 0));
    const int before = d->layoutsComputed();
    m_browser->onDpiChanged(96);
    // The expected height follows the browser's own scale factor, not the 96 passed in.
    EXPECT_EQ(m_browser->minimumHeight(), int(180 * EditorApp::getScaleFactor(m_browser.get())));
    d->sizeHint(option(500), m_browser->model().index(0, 0));
    EXPECT_EQ(d->layoutsComputed(), before + 1);
}

// A page the service refuses, first or later: the list ends with the error
// card and its code, and a press on the card asks for the page again.
class LoopcellarErrorCardTest : public LoopcellarModelTest
{
public:
    // Also covers a case that an ASSERT leaves early, before the loop reaches its own reset.
    void TearDown() override
    {
        m_browser.reset();
        LoopcellarModelTest::TearDown();
    }
    QStyleOptionViewItem option(int width) const
    {
        QStyleOptionViewItem o;
        o.rect = QRect(0, 0, width, 200);
        o.widget = m_browser->ui().lcview;
        return o;
    }
    // Looks for the number after "&" or at the start of the query, so that per_page isn't taken
    // for page. The match is by prefix, so page numbers have to stay below 10.
    int pageRequests(int page) const
    {
        int n = 0;
        for (const tvtest::FakeRequest& r : m_service.requests())
            if (r.path == "/api/alpha/patches/"
                && (r.query.find("&page=" + std::to_string(page)) != std::string::npos
                    || r.query.rfind("page=" + std::to_string(page), 0) == 0))
                ++n;
        return n;
    }

    std::unique_ptr<LoopcellarBrowser> m_browser;
};

TEST_F(LoopcellarErrorCardTest, AFailedPageShowsTheErrorCardAndAPressRetriesIt)
{
    // presetsBefore is the number of rows loaded ahead of the failing page: with five presets a
    // page, the third page fails after 10.
    struct Case
    {
        const char* name;
        int failingPage;
        int presetsBefore;
        const char* screenshot;
        bool trickles; // the page is sent so slowly that its deadline passes
    } cases[] = {
        {"first page", 1, 0, "loopcellar_error_first_page.png", false},
        {"third page", 3, 10, "loopcellar_error_third_page.png", false},
        {"trickled first page", 1, 0, "loopcellar_error_trickled_page.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service outlives the browser of a single case, so its log is emptied to let
        // pageRequests count from zero.
        m_service.clearRequests();
        if (c.trickles) {
            servePresets(15, {}, {c.failingPage});
            // The current limits are read first, so that the page limit changes and the others are
            // passed back as they were.
            loopcellar::Timeouts limits = loopcellar::timeouts();
            limits.page = std::chrono::milliseconds(300);
            loopcellar::setTimeouts(limits);
        } else {
            servePresets(15, {c.failingPage});
        }
        m_browser = std::make_unique<LoopcellarBrowser>();
        m_browser->resize(700, 500);
        m_browser->show();
        Model& model = m_browser->model();
        // Pages before the failing one, fetched as scrolling would (the
        // view asks for more too); each page has the watchdog to itself, as
        // its artwork takes seconds under the sanitizers.
        const auto pageDone = [&] {
            return model.getState() == Model::STATE_IDLING
                   || model.getState() == Model::STATE_QUERYING_ERROR;
        };
        ASSERT_TRUE(waitFor(pageDone));
        for (int asked = 0; model.getState() == Model::STATE_IDLING; ++asked) {
            // Bounds the loop: page 3 needs at most two more fetches after the first page, so the
            // counter reaches 3 only if the failure is missing.
            ASSERT_LT(asked, c.failingPage) << "the failing page never came";
            model.fetchMore({});
            ASSERT_TRUE(waitFor(pageDone));
        }
        ASSERT_EQ(model.getState(), Model::STATE_QUERYING_ERROR);
        // The error card is a row of its own after the loaded presets, so the third-page case has
        // 10 + 1 = 11 rows.
        ASSERT_EQ(model.rowCount(), c.presetsBefore + 1);
        // One request means that a failed page isn't asked for again without a press, although the
        // view pages on by itself.
        EXPECT_EQ(pageRequests(c.failingPage), 1);
        const int code = model.getLastError();
        EXPECT_LT(code, 0);
        if (c.trickles) {
            EXPECT_EQ(code, loopcellar::RESULT_REQUEST_FAILED) << "as a network failure";
        }

        auto* view = m_browser->ui().lcview;
        ASSERT_TRUE(view->isVisible());
        EXPECT_FALSE(m_browser->ui().statusFrame->isVisible());
        const QModelIndex error = model.index(c.presetsBefore, 0);
        view->scrollTo(error);
        QCoreApplication::processEvents();
        const QRect card = view->visualRect(error);
        ASSERT_TRUE(card.isValid()) << "the error card is laid out";
        EXPECT_GE(card.width(), view->viewport()->width() / 2);
        EXPECT_TRUE(view->viewport()->rect().intersects(card));
        // Its text is the card's: the code and the retry hint, wrapped
        // within the row.
        EXPECT_EQ(error.data(Qt::DisplayRole).toString(), QString::number(code));
        EXPECT_TRUE(Delegate::errorText(code).contains(QStringLiteral("(code %1)").arg(code)));
        const QSize hint = m_browser->delegate()->sizeHint(option(card.width()), error);
        EXPECT_LE(hint.width(), card.width());
        EXPECT_GT(hint.height(), 0);

        const QImage shot = m_browser->grab().toImage();
        ASSERT_TRUE(shot.save(QStringLiteral(TV_SCREENSHOT_DIR "/") + c.screenshot));
        // Text is drawn in the card: some pixels differ from its background.
        const QRect inShot(view->viewport()->mapTo(m_browser.get(), card.topLeft()), card.size());
        const QRgb background = shot.pixel(inShot.topLeft() + QPoint(1, 1));
        int inked = 0;
        // Clipped to the picture, since the card may reach beyond the visible part of the list.
        for (int y = inShot.top(); y <= inShot.bottom() && y < shot.height(); ++y)
            for (int x = inShot.left(); x <= inShot.right() && x < shot.width(); ++x)
                inked += shot.pixel(x, y) != background;
        EXPECT_GT(inked, 50) << "the error text is drawn";

        // A press on the card fetches the failed page again; it now succeeds.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, card.center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, card.center());
        // Checked without a wait: the press itself starts the fetch, and the row changes from
        // error to busy in place.
        ASSERT_EQ(model.getState(), Model::STATE_QUERYING_MORE);
        EXPECT_EQ(error.data(Model::ROLE_TYPE).toInt(), Model::TYPE_BUSY_INDICATOR);
        EXPECT_EQ(model.columnCount(), 1) << "the busy row shows while the page is fetched again";
        ASSERT_TRUE(waitFor([&] { return pageRequests(c.failingPage) == 2; }))
            << "the press sent the page request again";
        ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
        // The five presets of the repeated page replace the error row. There may be more, because
        // the view can go on to later pages.
        EXPECT_GE(model.rowCount(), c.presetsBefore + 5);
        // The next case changes the routes, and this browser mustn't be there to query them.
        m_browser.reset();
    }
}

TEST(LoopcellarBrowserOffline, WithoutAServiceThePanelSaysSoAndSendsNothing)
{
    loopcellar::setLoopcellarHost("");
    LoopcellarBrowser browser;
    browser.show();
    // Gives deferred work a chance to run, so that a query started late would show in the state
    // checked below.
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.ui().statusLabel->text(), LoopcellarBrowser::notConfiguredText());
    EXPECT_EQ(browser.model().getState(), Model::STATE_NONE);
    EXPECT_TRUE(browser.ui().statusFrame->isVisible());
}

} // namespace
