// Drag data of shared presets: formats, what answers at once, and that every
// download task completes its drag data, so no drop waits without end.
#include "loopcellar_model_support.h"
#include "sharing/LoopcellarFileMimeData.h"
#include "sharing/LoopcellarTasks.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace lctest;
using Model = LoopcellarModel;

namespace {

// Reading the result can block: it waits until the drag data is completed or the wait limit has
// passed. Tests that must not block look at isCompleted() first.
int resultOf(const LoopcellarFileMimeData& mime)
{
    return mime.retrieveData(MIME_LOOPCELLAR_RESULT, QVariant::Int).toInt();
}

TEST(LoopcellarDragData, OffersItsFiveFormatsInOrderAndNothingElse)
{
    // Nothing has completed the data yet, so the format list and the refusal of other formats do
    // not depend on a finished download.
    LoopcellarFileMimeData mime(QImage(4, 4, QImage::Format_RGB32), QPixmap());
    EXPECT_EQ(
        mime.formats(),
        (QStringList{"application/x-tolvane-online-preset", "application/x-tolvane-online-result",
                     "application/x-tolvane-online-image", "application/x-tolvane-online-thumbnail",
                     "application/x-tolvane-online-patch"}));
    EXPECT_FALSE(mime.hasFormat("text/plain"));
    EXPECT_FALSE(mime.retrieveData("text/plain", QVariant::String).isValid());
    // Format names are matched with their case, so the upper-case spelling counts as a different
    // format.
    EXPECT_FALSE(mime.hasFormat("APPLICATION/X-TOLVANE-ONLINE-PRESET"));
    mime.complete("x", 0, {});
}

TEST(LoopcellarDragData, AReaderWaitsOnlyUpToTheBoundAndThenSeesNoFile)
{
    // The limit is static and applies to all drag data in the process. It is kept here and put
    // back below, since later tests need longer than 30 ms for their downloads.
    const int limit = LoopcellarFileMimeData::waitLimitMs();
    LoopcellarFileMimeData::setWaitLimitMs(30);
    auto mime = std::make_unique<LoopcellarFileMimeData>(QImage(), QPixmap());
    // Both reads run into the limit. A result of -1 and empty preset bytes are what a reader gets
    // when the task has not finished in time.
    EXPECT_EQ(resultOf(*mime), -1);
    EXPECT_TRUE(mime->data(MIME_LOOPCELLAR_PRESET).isEmpty());
    LoopcellarFileMimeData::setWaitLimitMs(limit);
    // Completed late, it answers with what the task brought.
    mime->complete("late", -5, {});
    // The -1 from the timed-out read was not stored: the values given to complete() replace it.
    EXPECT_EQ(resultOf(*mime), -5);
    EXPECT_EQ(mime->data(MIME_LOOPCELLAR_PRESET), QByteArray("late"));
}

// Starts each test with a model that has loaded two presets and is idle. The routes are set before
// init() so that the model's first requests find them.
class LoopcellarDragTest : public LoopcellarModelTest
{
public:
    void SetUp() override
    {
        LoopcellarModelTest::SetUp();
        servePresets(2);
        m_model = std::make_unique<Model>();
        m_model->init(nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a model
        // that never became idle.
        ASSERT_TRUE(waitForState(*m_model, Model::STATE_IDLING));
    }
    void TearDown() override
    {
        m_model.reset(); // before the service goes
        LoopcellarModelTest::TearDown();
    }
    // Served ids start at 1, so row 0 is preset 1 and row 1 is preset 2.
    QPersistentModelIndex row(int r) { return QPersistentModelIndex(m_model->index(r, 0)); }

    std::unique_ptr<Model> m_model;
};

TEST_F(LoopcellarDragTest, ArtworkAnswersAtOnceAndTheFileOnceTheDownloadEnds)
{
    serveDetail(1, "PRESET");
    auto file = tvtest::FakeResponse::typed(200, "PRESET", "application/octet-stream");
    // The delay keeps the file outstanding while the artwork is read and isCompleted() is checked.
    // The route is set after serveDetail, which registers the same path with an immediate reply.
    file.delay = std::chrono::milliseconds(200);
    m_service.route("GET", "/files/1.tvp", file);
    QSignalSpy downloaded(m_model.get(), &Model::fileDownloaded);

    std::unique_ptr<LoopcellarFileMimeData> mime(m_model->downloadPatchAsMimeData(row(0)));
    ASSERT_TRUE(mime);
    // The size is that of the PNG routed in LoopcellarModelTest::SetUp, so the image comes from
    // the artwork the model has already loaded and not from the delayed file.
    EXPECT_EQ(mime->retrieveData(MIME_LOOPCELLAR_IMAGE, QVariant::Image).value<QImage>().size(),
              QSize(320, 200));
    EXPECT_FALSE(
        mime->retrieveData(MIME_LOOPCELLAR_THUMBNAIL, QVariant::Pixmap).value<QPixmap>().isNull());
    EXPECT_FALSE(mime->isCompleted());

    // This read blocks until the download ends. The reads after it find the drag data complete.
    EXPECT_EQ(mime->data(MIME_LOOPCELLAR_PRESET), QByteArray("PRESET"));
    EXPECT_EQ(resultOf(*mime), 0);
    EXPECT_EQ(mime->retrieveData(MIME_LOOPCELLAR_PATCH, QVariant::UserType)
                  .value<loopcellar::PatchExtended>()
                  .id,
              1);
    // The record is cached, but a drag is no download for the window.
    ASSERT_TRUE(waitFor([&] { return m_model->index(0, 0).data(Model::ROLE_PATCH_EX).isValid(); }));
    EXPECT_EQ(downloaded.count(), 0);
}

TEST_F(LoopcellarDragTest, EveryWayOfStoppingEarlyStillCompletesTheDragData)
{
    // The record fetch fails.
    m_service.route("GET", "/api/alpha/patches/1", tvtest::FakeResponse::text(500, "down"));
    std::unique_ptr<LoopcellarFileMimeData> failed(m_model->downloadPatchAsMimeData(row(0)));
    ASSERT_TRUE(waitFor([&] { return failed->isCompleted(); }));
    EXPECT_LT(resultOf(*failed), 0);
    EXPECT_TRUE(failed->data(MIME_LOOPCELLAR_PRESET).isEmpty());

    // The record lists no file.
    nlohmann::json detail = patchJson(2);
    const nlohmann::json extra = detailJson();
    for (auto& [key, value] : extra.items())
        detail[key] = value;
    // Everything but the file list matches a normal detail record, so the fetch itself succeeds
    // and the task ends for want of a file.
    detail["files"] = nlohmann::json::array();
    m_service.route("GET", "/api/alpha/patches/2", tvtest::FakeResponse::json(200, detail.dump()));
    std::unique_ptr<LoopcellarFileMimeData> noFile(m_model->downloadPatchAsMimeData(row(1)));
    ASSERT_TRUE(waitFor([&] { return noFile->isCompleted(); }));
    // The result is 0 although there is no preset: it reports the fetch of the record. A reader
    // has to check the bytes as well to know whether a file came.
    EXPECT_EQ(resultOf(*noFile), 0);
    EXPECT_TRUE(noFile->data(MIME_LOOPCELLAR_PRESET).isEmpty());

    // Queued behind a slow request and dropped by a new query.
    auto slow = tvtest::FakeResponse::text(500, "slow");
    // The 200 ms reply for preset 1 keeps the first download busy, so the one for preset 2 is
    // still waiting when startQuery clears the queue. Without the delay it might have started and
    // ended with another result.
    slow.delay = std::chrono::milliseconds(200);
    m_service.route("GET", "/api/alpha/patches/1", slow);
    m_model->downloadPatch(row(0));
    std::unique_ptr<LoopcellarFileMimeData> dropped(m_model->downloadPatchAsMimeData(row(1)));
    m_model->startQuery({});
    ASSERT_TRUE(waitFor([&] { return dropped->isCompleted(); }));
    EXPECT_EQ(resultOf(*dropped), FetchLCPatchTask::RESULT_DROPPED);
    EXPECT_TRUE(dropped->data(MIME_LOOPCELLAR_PRESET).isEmpty());
}

} // namespace
