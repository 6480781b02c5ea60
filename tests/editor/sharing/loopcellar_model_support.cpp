/*
 * Runs the shared-preset model against the fake service and waits for it by spinning the event
 * loop. SetUp adds the taxonomies and one artwork image to the base fixture; servePresets and
 * serveDetail then route the preset pages, records and files, whose URLs lead back to the same
 * service. Failing and slow pages are one-time events, so a test can watch the model meet the
 * trouble and then succeed on a retry.
 */
#include "loopcellar_model_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>
#include <regex>

namespace lctest {

using nlohmann::json;

QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Red runs from 0 in the first column to 255 in the last, so a scaled or cropped image can be
    // told from the original. The std::max avoids a division by zero for an image one pixel wide.
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            image.setPixel(x, y, qRgb(x * 255 / std::max(1, w - 1), 40, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer watchdog;
    watchdog.start();
    // The condition is tested before any events are processed, so one that already holds returns
    // at once. Otherwise each pass handles events for up to about 5 ms, which lets queued signals
    // from worker threads reach the model.
    while (!done()) {
        if (watchdog.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

void LoopcellarModelTest::SetUp()
{
    LoopcellarServiceTest::SetUp();
    serveTaxonomies();
    m_service.route("GET", "/art/320x200.png",
                    tvtest::FakeResponse::typed(200, pngBytes(320, 200).toStdString(), "image/png"));
}

tvtest::FakeResponse tricklingReply(tvtest::FakeResponse reply)
{
    // Spreads 20000 ms over the body: 2000 bytes get 10 ms each. Above 20000 bytes the division
    // gives 0 and the minimum of 1 ms applies, so the reply takes longer than 20 s. The size is
    // the divisor, so the body must not be empty.
    reply.trickle = std::chrono::milliseconds(std::max<std::size_t>(1, 20000 / reply.body.size()));
    return reply;
}

void LoopcellarModelTest::setDeadlines(std::chrono::milliseconds deadline)
{
    // Starts from the limits in force, so fields other than these two keep what the base SetUp
    // gave them.
    loopcellar::Timeouts limits = loopcellar::timeouts();
    limits.page = deadline;
    limits.artwork = deadline;
    loopcellar::setTimeouts(limits);
}

void LoopcellarModelTest::servePresets(int total, std::set<int> failPages,
                                       std::set<int> tricklePages)
{
    const std::string base = m_service.baseUrl();
    struct Pending
    {
        std::mutex mutex;
        std::set<int> fail, trickle;
    };
    // The handler captures by copy, so the sets sit behind a shared pointer: copies of the handler
    // then use up the same entries. The mutex guards them against requests handled at the same
    // time.
    auto pending = std::make_shared<Pending>();
    pending->fail = std::move(failPages);
    pending->trickle = std::move(tricklePages);
    m_service.route("GET", "/api/alpha/patches/", [=](const tvtest::FakeRequest& request) {
        std::smatch match;
        // The name must follow the start or an "&", so in "per_page=5&page=2" the first number is
        // not mistaken for the page.
        const std::regex pageParam("(^|&)page=([0-9]+)");
        const int page =
            std::regex_search(request.query, match, pageParam) ? std::stoi(match[2].str()) : 1;
        bool trickle = false;
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            // erase() returns 1 the first time and 0 afterwards, which makes the failure happen
            // once. A page listed in both sets fails on its first request and trickles on its
            // second.
            if (pending->fail.erase(page))
                return tvtest::FakeResponse::text(500, "down");
            trickle = pending->trickle.erase(page) > 0;
        }
        json list = json::array();
        // With a total of 7, page 2 holds the ids 6 and 7, and page 3 is an empty list.
        for (int id = (page - 1) * 5 + 1; id <= std::min(total, page * 5); ++id) {
            json patch = patchJson(id);
            patch["artwork"]["url"] = base + "/art/320x200.png";
            patch["categories"].push_back({{"id", 6}, {"slug", "bass"}, {"name", "Bass"}});
            list.push_back(patch);
        }
        // Failed replies have returned before this point and are not counted.
        ++m_pagesServed;
        auto response = tvtest::FakeResponse::json(200, list.dump());
        response.headers = {{"X-WP-Total", std::to_string(total)},
                            {"X-WP-TotalPages", std::to_string((total + 4) / 5)}};
        return trickle ? tricklingReply(response) : response;
    });
}

void LoopcellarModelTest::serveDetail(int id, const QByteArray& file)
{
    json detail = patchJson(id);
    const json extra = detailJson();
    for (auto& [key, value] : extra.items())
        detail[key] = value;
    // The URL in detailJson names a host outside the test, so it is replaced by one the fake
    // service answers.
    detail["files"][0]["url"] = m_service.url("/files/" + std::to_string(id) + ".tvp");
    detail["content"] = "<p>Full <b>content</b></p>";
    m_service.route("GET", "/api/alpha/patches/" + std::to_string(id),
                    tvtest::FakeResponse::json(200, detail.dump()));
    m_service.route("GET", "/files/" + std::to_string(id) + ".tvp",
                    tvtest::FakeResponse::typed(200, file.toStdString(), "application/octet-stream"));
}

bool LoopcellarModelTest::waitForState(LoopcellarModel& model, LoopcellarModel::State state)
{
    // The state is looked at once per pass of waitFor, so a state the model enters and leaves
    // between two looks can be missed. Wait for states that last.
    return waitFor([&] { return model.getState() == state; });
}

} // namespace lctest
