// The shared-preset model against a fake sharing service on 127.0.0.1.
#include "loopcellar_model_support.h"
#include "sharing/LoopcellarImages.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace lctest;
using loopcellar::PatchExtended;
using Model = LoopcellarModel;

namespace {

// Gives the persistent form of a row's index, which the download calls are handed here. Qt keeps
// such an index pointing at its row when others are inserted or removed, where a plain QModelIndex
// must not be held across a change.
QPersistentModelIndex row(const Model& model, int r)
{
    return QPersistentModelIndex(model.index(r, 0));
}

TEST_F(LoopcellarModelTest, GoesFromNoneToIdlingWithABusyRowButNoColumnsBeforeTheFirstPage)
{
    servePresets(3);
    Model model;
    // Filled from stateChanged, so it holds the order and the number of the emissions, repeats
    // included. The connection is made before init() because the first change happens inside that
    // call.
    std::vector<int> states;
    QObject::connect(&model, &Model::stateChanged, [&](Model::State s) { states.push_back(s); });
    EXPECT_EQ(model.rowCount(), 0);

    model.init(nullptr);
    // init() returns with the work still under way: the state has already moved, and a single busy
    // row stands in for the patches until the first page arrives.
    EXPECT_EQ(model.getState(), Model::STATE_INITIALIZING);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_EQ(model.index(0, 0).data(Model::ROLE_TYPE).toInt(), Model::TYPE_BUSY_INDICATOR);

    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    // STATE_QUERYING is expected twice in a row, so a listener must accept a signal that repeats
    // the current state. Comparing whole vectors makes one emission more or fewer fail the test.
    EXPECT_EQ(states, (std::vector<int>{Model::STATE_INITIALIZING, Model::STATE_INITIALIZING_DONE,
                                        Model::STATE_QUERYING, Model::STATE_QUERYING,
                                        Model::STATE_IDLING}));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 1);
    // The total belongs to no row, so it is asked for through an invalid index.
    EXPECT_EQ(model.data({}, Model::ROLE_TOTAL_ITEMS).toUInt(), 3u);
    // Every query is limited to the hub's platform, five a page.
    const std::string query = m_service.lastRequest("GET", "/api/alpha/patches/").query;
    EXPECT_NE(query.find("per_page=5"), std::string::npos) << query;
    EXPECT_NE(query.find("platforms=7"), std::string::npos) << query;
    // Three presets fit on one page of five, so the first page is also the last.
    EXPECT_FALSE(model.canFetchMore({}));
}

// The views ask for more and for the total while a page loads on a pool
// thread; the answers come from the pages already in (and under
// ThreadSanitizer, no read of the query the pool thread is paging).
TEST_F(LoopcellarModelTest, WhileAPageLoadsItAnswersFromThePagesItHas)
{
    // Twelve presets at five a page make pages of 5, 5 and 2, so after the second page ten rows
    // are in and two are still to come.
    servePresets(12);
    Model model;
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    ASSERT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    int askedWhileLoading = 0;
    // The expectations run inside the polled condition, because the loading state exists only
    // between fetchMore() and the return to STATE_IDLING.
    ASSERT_TRUE(waitFor([&] {
        if (model.getState() == Model::STATE_QUERYING_MORE) {
            ++askedWhileLoading;
            EXPECT_TRUE(model.canFetchMore({}));
            EXPECT_EQ(model.data({}, Model::ROLE_TOTAL_ITEMS).toUInt(), 12u);
        }
        return model.getState() == Model::STATE_IDLING;
    }));
    // Without this the test could pass with its loading checks never run, if the page had arrived
    // before the first poll.
    EXPECT_GT(askedWhileLoading, 0);
    EXPECT_EQ(model.rowCount(), 10);
    EXPECT_TRUE(model.canFetchMore({}));
}

TEST_F(LoopcellarModelTest, AFailingThirdPageEndsInARetryRowThatFetchMoreTurnsIntoFiveMore)
{
    // Pages one and two load, and the first request for page three fails. The later request for
    // the same page has to succeed, or the retry below could not reach 15 rows.
    servePresets(15, {3});
    Model model;
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    ASSERT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    ASSERT_EQ(model.rowCount(), 10);

    model.fetchMore({});
    ASSERT_TRUE(waitForState(model, Model::STATE_QUERYING_ERROR));
    // Ten patches and the error row behind them, which is therefore at index 10. The failure costs
    // none of the rows already loaded.
    ASSERT_EQ(model.rowCount(), 11);
    const QModelIndex error = model.index(10, 0);
    EXPECT_EQ(error.data(Model::ROLE_TYPE).toInt(), Model::TYPE_QUERYING_ERROR);
    // The display text is the bare result code as a decimal number, not a message.
    EXPECT_EQ(error.data().toString(), QString::number(loopcellar::RESULT_REQUEST_FAILED));
    // Compared for equality, so the retry row may be neither selectable nor draggable.
    EXPECT_EQ(model.flags(error), Qt::ItemIsEnabled);
    // Qt's item views call fetchMore() by themselves while canFetchMore() is true. Answering false
    // on an error leaves the retry to an explicit call instead of repeating a failing request on
    // each scroll.
    EXPECT_FALSE(model.canFetchMore({}));

    model.fetchMore({});
    // The state and the row's type change within the call itself, so the error row becomes the
    // busy row at the same index before anything has been received.
    EXPECT_EQ(model.getState(), Model::STATE_QUERYING_MORE);
    EXPECT_EQ(model.index(10, 0).data(Model::ROLE_TYPE).toInt(), Model::TYPE_BUSY_INDICATOR);
    EXPECT_EQ(model.index(10, 0).data().toString().size(), 1);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    EXPECT_EQ(model.rowCount(), 15);
    // Ids count from 1 and rows from 0, so row 14 holds patch 15. This also shows that the retry
    // skipped nothing and loaded no page twice.
    EXPECT_EQ(model.index(14, 0).data(Model::ROLE_PATCH).value<loopcellar::Patch>().id, 15);
}

TEST_F(LoopcellarModelTest, RowsAnswerTheirRolesWithPlainTextAndACentredThumbnail)
{
    servePresets(1);
    Model model;
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(first.data(Model::ROLE_TITLE).toString(), QStringLiteral("Patch 1"));
    EXPECT_EQ(first.data(Model::ROLE_EXCERPT).toString(), QStringLiteral("An excerpt"));
    // The count is asked at column 0, while ROLE_TAG takes the tag's index from the column. With
    // two tags, column 1 is the last that answers and column 2 gives an invalid value.
    EXPECT_EQ(first.data(Model::ROLE_NUM_TAGS).toInt(), 2);
    EXPECT_EQ(model.index(0, 1).data(Model::ROLE_TAG).value<loopcellar::TaxonomyInline>().slug,
              "bass");
    EXPECT_FALSE(model.index(0, 2).data(Model::ROLE_TAG).isValid());
    // The patch's own roles answer in column 0 only, so a tag column does not repeat the title.
    EXPECT_FALSE(model.index(0, 1).data(Model::ROLE_TITLE).isValid());
    // Patch rows have no display text, unlike the busy and error rows, so a delegate has to paint
    // them from the custom roles.
    EXPECT_FALSE(first.data(Qt::DisplayRole).isValid());
    EXPECT_EQ(first.data(Model::ROLE_AUTHOR).value<loopcellar::Author>().name, "Ann");
    // The extended record comes with a download, so a freshly listed row has none.
    EXPECT_FALSE(first.data(Model::ROLE_PATCH_EX).isValid());
    EXPECT_EQ(first.data(Model::ROLE_IMAGE).value<QImage>().size(), QSize(320, 200));
    const QPixmap thumbnail = first.data(Model::ROLE_THUMBNAIL).value<QPixmap>();
    EXPECT_EQ(thumbnail.size(), QSize(160, 160));
    // 160 device pixels at a ratio of 2 cover 80 x 80 logical pixels.
    EXPECT_DOUBLE_EQ(thumbnail.devicePixelRatio(), 2.0);
}

TEST(LoopcellarThumbnail, Is160SquareCropOfTheScaledArtworksCentre)
{
    // 320 x 200 scaled to a height of 160 is 320 * 160 / 200 = 256 wide. The square then starts at
    // (256 - 160) / 2 = 48 and ends at 48 + 159 = 207. The tolerance of 3 below leaves room for
    // the smoothing of the scaler.
    QImage artwork = QImage::fromData(pngBytes(320, 200));
    const QImage thumb = lcimages::thumbnailImage(artwork);
    ASSERT_EQ(thumb.size(), QSize(160, 160));
    // Scaled to 256 x 160: the crop is columns 48..207, and the red channel
    // follows the scaled column.
    EXPECT_NEAR(qRed(thumb.pixel(0, 80)), 48, 3);
    EXPECT_NEAR(qRed(thumb.pixel(159, 80)), 207, 3);
    EXPECT_DOUBLE_EQ(Model::thumbnailPixmap(thumb).devicePixelRatio(), 2.0);
    // A null image passes through as null, so a missing artwork needs no check before this call.
    EXPECT_TRUE(lcimages::thumbnailImage(QImage()).isNull());
}

// Builds the 14 byte file header and the 40 byte info header of a BMP with no pixels behind them,
// so a file can announce a huge size in 54 bytes.
QByteArray bmpHeader(int w, int h)
{
    QByteArray b(54, '\0');
    // BMP fields are little-endian, so the lowest byte goes first: 20000 is 0x4e20 and is stored
    // as 20 4e 00 00.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(w));
    put32(22, quint32(h));
    // One colour plane and 24 bits per pixel. Both are 16 bit fields whose upper byte stays at the
    // zero the array was filled with.
    b[26] = 1;
    b[28] = 24;
    return b;
}

TEST(LoopcellarArtwork, UntrustedBytesAreDecodedOnlyWithinTheBounds)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool decoded;
    };
    // The BMP announces 20000 * 20000 * 3 bytes, about 1.2 GB of pixels, so it has to be refused
    // from its header before memory is taken for it. The last case begins with a good png, so its
    // length is what rules it out.
    const Case cases[] = {
        {"a small png", pngBytes(32, 16), true},
        {"text, not an image", QByteArray("<html>not an image</html>"), false},
        {"empty", QByteArray(), false},
        {"a header announcing 20000 x 20000", bmpHeader(20000, 20000), false},
        {"more bytes than the cap",
         pngBytes(8, 8) + QByteArray(int(lcimages::MAX_ARTWORK_BYTES), '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!lcimages::decodeArtwork(c.bytes).isNull(), c.decoded) << c.name;
}

TEST(LoopcellarText, HtmlBecomesPlainTextAndBadInputStaysHarmless)
{
    // Tags go, the entity is decoded, and a script loses its content along with its tags. The %1
    // has to come out as it went in, not be taken for a placeholder of QString::arg().
    EXPECT_EQ(lcimages::htmlToPlainText("<b>Bold</b> &amp; <script>alert(1)</script>%1"),
              "Bold & %1");
    EXPECT_EQ(lcimages::htmlToPlainText(std::string(10000, 'x')).size(), 10000u);
    // Broken UTF-8 still gives some text. The exact replacement is left open, so only emptiness is
    // checked.
    EXPECT_FALSE(lcimages::htmlToPlainText("bad \xff\xfe utf-8").empty());
}

TEST_F(LoopcellarModelTest, DownloadReportsTheFileAndTheDescriptionTurnsToTheContent)
{
    servePresets(2);
    serveDetail(1, "PRESET-BYTES");
    Model model;
    QSignalSpy spy(&model, &Model::fileDownloaded);
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    // Until the full record is there, the description falls back to the excerpt of the list.
    EXPECT_EQ(model.index(0, 0).data(Model::ROLE_DESCRIPTION).toString(), "An excerpt");

    model.downloadPatch(row(model, 0));
    ASSERT_TRUE(waitFor([&] { return spy.count() == 1; }));
    // The signal's arguments from 1 on are the result code, the extended record and the file's
    // bytes.
    EXPECT_EQ(spy[0][1].toInt(), 0);
    EXPECT_EQ(spy[0][2].value<PatchExtended>().id, 1);
    EXPECT_EQ(spy[0][3].toByteArray(), QByteArray("PRESET-BYTES"));
    // The record fetched for the download stays with the row, which is why the description and
    // ROLE_PATCH_EX change although the list was not queried again.
    EXPECT_EQ(model.index(0, 0).data(Model::ROLE_DESCRIPTION).toString(), "Full content");
    EXPECT_TRUE(model.index(0, 0).data(Model::ROLE_PATCH_EX).isValid());

    // The cached record costs only the file request the second time.
    const int detailHits = m_service.hits("GET", "/api/alpha/patches/1");
    model.downloadPatch(row(model, 0));
    ASSERT_TRUE(waitFor([&] { return spy.count() == 2; }));
    EXPECT_EQ(m_service.hits("GET", "/api/alpha/patches/1"), detailHits);

    // A failing record fetch is reported with its code and no file.
    m_service.route("GET", "/api/alpha/patches/2", tvtest::FakeResponse::text(500, "x"));
    // Row 1 has no cached record yet, so this download must ask for the detail and meets the 500.
    model.downloadPatch(row(model, 1));
    ASSERT_TRUE(waitFor([&] { return spy.count() == 3; }));
    EXPECT_LT(spy[2][1].toInt(), 0);
    EXPECT_TRUE(spy[2][3].toByteArray().isEmpty());
    // A failed fetch leaves nothing cached, so the row goes on showing its excerpt.
    EXPECT_EQ(model.index(1, 0).data(Model::ROLE_DESCRIPTION).toString(), "An excerpt");
}

// The first artwork request trickles; the others are answered at once.
class LoopcellarStuckArtworkTest : public LoopcellarModelTest
{
public:
    void SetUp() override
    {
        LoopcellarModelTest::SetUp();
        servePresets(5);
        // Set before any model exists, so that the requests of its first page already run under
        // the short limit.
        setDeadlines(std::chrono::milliseconds(300));
        const tvtest::FakeResponse art{200, pngBytes(320, 200).toStdString(), "image/png"};
        // The handler outlives SetUp() and captures by value, so the flag is shared through a
        // pointer. It is atomic because requests may be answered on a thread other than the
        // test's.
        auto first = std::make_shared<std::atomic<bool>>(true);
        m_service.route("GET", "/art/320x200.png", [=](const tvtest::FakeRequest&) {
            // exchange() returns the old value and clears the flag in one step, so exactly one
            // request gets the trickling reply even if two come together.
            return first->exchange(false) ? tricklingReply(art) : art;
        });
    }
    int artworkRequests() const { return m_service.hits("GET", "/art/320x200.png"); }
};

TEST_F(LoopcellarStuckArtworkTest, AnArtworkPastItsDeadlineIsSkippedAsABrokenOneIs)
{
    Model model;
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    ASSERT_EQ(model.rowCount(), 5);
    // Row 0 made the first artwork request, the one that trickles past 300 ms. The row stays in
    // the list with null images, and the page still completes.
    EXPECT_TRUE(model.index(0, 0).data(Model::ROLE_IMAGE).isNull());
    EXPECT_TRUE(model.index(0, 0).data(Model::ROLE_THUMBNAIL).isNull());
    for (int r = 1; r < 5; ++r)
        EXPECT_EQ(model.index(r, 0).data(Model::ROLE_IMAGE).value<QImage>().size(),
                  QSize(320, 200));
    // One request for each row: the artwork that timed out is not asked for again.
    EXPECT_EQ(artworkRequests(), 5);
}

TEST_F(LoopcellarStuckArtworkTest, ASearchIssuedWhileAnArtworkTricklesGetsItsPage)
{
    Model model;
    model.init(nullptr);
    // Waiting for the request to reach the service makes sure the search is issued while the
    // artwork is trickling, not before it.
    ASSERT_TRUE(waitFor([&] { return artworkRequests() == 1; }));
    // The page still counts as loading while its artworks are fetched, so the search below
    // interrupts a running query.
    ASSERT_EQ(model.getState(), Model::STATE_QUERYING);
    const auto start = std::chrono::steady_clock::now();
    model.startQuery(loopcellar::QueryParams().setSearchString("bass"));
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    // The bound is wide to suit slow machines. It only has to be shorter than the trickling reply
    // would take in full.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "the search waited for the whole artwork";
    const std::string query = m_service.lastRequest("GET", "/api/alpha/patches/").query;
    EXPECT_NE(query.find("search=bass"), std::string::npos) << query;
    EXPECT_EQ(model.rowCount(), 5);
    // The abandoned request used up the one trickling reply, so the first row of the new page gets
    // its artwork.
    EXPECT_FALSE(model.index(0, 0).data(Model::ROLE_IMAGE).isNull());
}

TEST_F(LoopcellarModelTest, APresetFilePastItsDeadlineFailsAndTheRequestsBehindItRun)
{
    servePresets(2);
    serveDetail(1, "PRESET-BYTES");
    serveDetail(2, "SECOND");
    m_service.route("GET", "/files/1.tvp",
                    tricklingReply({200, std::string(400, 'p'), "application/octet-stream"}));
    Model model;
    QSignalSpy spy(&model, &Model::fileDownloaded);
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    // Shortened only now, so that loading the list is not held to the tight limit.
    setDeadlines(std::chrono::milliseconds(300));
    // The limits are read, changed and written back as a whole, which keeps the 300 ms just set.
    loopcellar::Timeouts limits = loopcellar::timeouts();
    limits.fileBytesPerSecond = 4000; // 400 bytes: 0.1 s on top
    loopcellar::setTimeouts(limits);

    model.downloadPatch(row(model, 0));
    // Queued right behind the stuck download. Its result has to come second and intact, which
    // shows that a timeout releases the queue and that the order of requests is kept.
    model.downloadPatch(row(model, 1));
    ASSERT_TRUE(waitFor([&] { return spy.count() == 2; }));
    EXPECT_EQ(spy[0][1].toInt(), loopcellar::RESULT_DOWNLOAD_FAILED);
    EXPECT_TRUE(spy[0][3].toByteArray().isEmpty());
    EXPECT_EQ(spy[1][1].toInt(), 0);
    EXPECT_EQ(spy[1][3].toByteArray(), QByteArray("SECOND"));
}

TEST_F(LoopcellarModelTest, AFailedInitialisationRetriesAndDownloadsNothingMeanwhile)
{
    // One taxonomy list that cannot be read is enough to fail the whole initialisation.
    m_service.route("GET", "/api/alpha/categories/", tvtest::FakeResponse::text(500, "down"));
    Model model;
    QSignalSpy spy(&model, &Model::fileDownloaded);
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_INITIALIZING_ERROR));
    EXPECT_LT(model.getLastError(), 0);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data(Model::ROLE_TYPE).toInt(), Model::TYPE_QUERYING_ERROR);

    model.startQuery({}); // ignored before the client is ready
    // Row 0 is the error row here, so the index is valid but stands for no patch.
    model.downloadPatch(row(model, 0));
    EXPECT_EQ(model.downloadPatchAsMimeData(row(model, 0)), nullptr);
    // Delivers whatever may have been queued, so that a count of zero means nothing was sent
    // rather than not yet received.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);

    serveTaxonomies();
    servePresets(1);
    // Calling init() again on the same model is the retry, and it must work from the error state.
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_IDLING));
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(LoopcellarModelTest, AnEmptyFirstPageIsAnErrorWithoutVisibleRows)
{
    servePresets(0);
    Model model;
    model.init(nullptr);
    ASSERT_TRUE(waitForState(model, Model::STATE_QUERYING_ERROR));
    // The last error stays 0 because the query itself succeeded with no items. This tells an empty
    // result from a failed request, which gives a negative code.
    EXPECT_EQ(model.getLastError(), 0);
    // A view shows no row of a model without columns, so the error state stays invisible here.
    EXPECT_EQ(model.columnCount(), 0);
}

TEST(LoopcellarModelOffline, WithNoServiceConfiguredInitialisationFailsWithoutSending)
{
    // The host is set for the whole process, not for one model, and this test has no fixture to
    // set it up.
    loopcellar::setLoopcellarHost("");
    Model model;
    model.init(nullptr);
    ASSERT_TRUE(waitFor([&] { return model.getState() == Model::STATE_INITIALIZING_ERROR; }));
    EXPECT_LT(model.getLastError(), 0);
}

} // namespace
