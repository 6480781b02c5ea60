// The web-link opener with a fake platform: one result per request, never
// inside open(), the token route only for http(s) with a backend.

#include "foundation/tvbrowser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using tvbrowser::Result;

namespace {

// Needs no content: the tests only depend on whether a capture exists.
struct FakeCapture : tvbrowser::ActivationCapture
{
};

// Answers as its public fields say and records the calls, so a test can tell which route a request
// took.
class FakePlatform : public tvbrowser::Platform
{
public:
    bool openSucceeds = true;
    bool hasCapture = false;
    // NoToken and Token answer inside the request itself; Never keeps the callback and leaves the
    // opener to its time limit.
    enum TokenMode { NoToken, Token, Never } tokenMode = NoToken;
    Result launchResult = tvbrowser::Opened;
    std::vector<QUrl> opened;
    int tokenRequests = 0;
    int launches = 0;

    std::shared_ptr<tvbrowser::ActivationCapture> captureActivation(QWindow*, int) override
    {
        return hasCapture ? std::make_shared<FakeCapture>() : nullptr;
    }
    void requestActivationToken(const std::shared_ptr<tvbrowser::ActivationCapture>&,
                                std::function<void(bool, const QString&)> done) override
    {
        ++tokenRequests;
        if (tokenMode == NoToken)
            done(false, QString());
        else if (tokenMode == Token)
            done(true, QStringLiteral("token-1"));
        else
            pending = std::move(done);
    }
    void launchWithToken(const QUrl&, const QString&, std::function<void(Result)> done) override
    {
        // Counted here and not added to opened, which keeps the token route and the direct route
        // apart in the checks.
        ++launches;
        done(launchResult);
    }
    bool openUrl(const QUrl& url) override
    {
        // Recorded before the result is given, so failed attempts count as well.
        opened.push_back(url);
        return openSucceeds;
    }
    // The unanswered callback of mode Never, which a test can call later to play a late token.
    std::function<void(bool, const QString&)> pending;
};

// Installs a fake platform for the length of a test. The destructor takes it out again, so the
// next test does not inherit its settings or counters.
struct Opener
{
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    explicit Opener(const QString& name = QString(), int tokenMs = 1000)
    {
        tvbrowser::configure(platform, name, tokenMs, 5000);
    }
    ~Opener() { tvbrowser::configure(nullptr); }
};

// Opens a link and runs the event loop until a result arrives or waitMs is over. It returns all
// results received, so comparing with a vector of one element also catches a missing or a doubled
// callback.
std::vector<Result> run(const QUrl& url, const tvbrowser::Context& context, int waitMs = 2000)
{
    // Shared with the callback, which may still be called after this function has given up waiting
    // and returned.
    auto results = std::make_shared<std::vector<Result>>();
    tvbrowser::open(url, context, [results](Result r) { results->push_back(r); });
    EXPECT_TRUE(results->empty()) << "the callback ran inside open()";
    QElapsedTimer clock;
    clock.start();
    while (results->empty() && clock.elapsed() < waitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more pass after the first result, to let a second one show up.
    QCoreApplication::processEvents();
    return *results;
}

} // namespace

TEST(TvBrowserTest, BackendNames)
{
    // Names are matched by case: "xcb" gives 2 but "XCB" gives 0, the value for no backend.
    const struct
    {
        const char* name;
        int backend;
    } rows[] = {{"wayland", 1}, {"wayland-egl", 1}, {"xcb", 2},
                {"XCB", 0},     {"offscreen", 0},   {"", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tvbrowser::backendForPlatform(QString::fromLatin1(row.name)), row.backend);
    }
}

TEST(TvBrowserTest, DirectRouteGivesOpenedOrFailedForAnyScheme)
{
    Opener opener;
    for (const char* url : {"https://example.org/a", "mailto:someone@example.org", "file:///tmp"}) {
        SCOPED_TRACE(url);
        opener.platform->openSucceeds = true;
        EXPECT_EQ(run(QUrl(QString::fromLatin1(url)), tvbrowser::Context()),
                  std::vector<Result>{tvbrowser::Opened});
        opener.platform->openSucceeds = false;
        EXPECT_EQ(run(QUrl(QString::fromLatin1(url)), tvbrowser::Context()),
                  std::vector<Result>{tvbrowser::Failed});
    }
    EXPECT_EQ(opener.platform->tokenRequests, 0);
    // Three links, each opened once with success and once with failure, make six calls; a retry
    // after a failure would raise the count.
    EXPECT_EQ(opener.platform->opened.size(), 6u);
}

TEST(TvBrowserTest, CancelledBeforeTheLoopRunsNeverReachesThePlatform)
{
    Opener opener;
    const tvbrowser::Context context = tvbrowser::capture(nullptr);
    auto results = std::make_shared<std::vector<Result>>();
    tvbrowser::open(QUrl(QStringLiteral("https://example.org")), context,
                    [results](Result r) { results->push_back(r); });
    // open() has only queued the request by now, so cancelling through the caller's context still
    // reaches it. The result is reported as Cancelled, not dropped.
    context.cancel();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(*results, std::vector<Result>{tvbrowser::Cancelled});
    EXPECT_TRUE(opener.platform->opened.empty());
}

TEST(TvBrowserTest, DestroyingTheCapturedWindowCancels)
{
    Opener opener;
    auto* widget = new QWidget;
    // The widget has no window handle before it is shown, and capture() would then get null.
    widget->show();
    const tvbrowser::Context context = tvbrowser::capture(widget->windowHandle());
    ASSERT_TRUE(context.hasWindow());
    auto results = std::make_shared<std::vector<Result>>();
    tvbrowser::open(QUrl(QStringLiteral("https://example.org")), context,
                    [results](Result r) { results->push_back(r); });
    // Deleting the widget destroys its window while the request is still queued; nobody calls
    // cancel() here.
    delete widget;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(*results, std::vector<Result>{tvbrowser::Cancelled});
    EXPECT_TRUE(opener.platform->opened.empty());
}

TEST(TvBrowserTest, TokenRoute)
{
    // A limit of 100 ms lets the unanswered request below time out well within the 2000 ms that
    // run() waits. The steps share one platform, so its counters add up from step to step.
    Opener opener(QStringLiteral("wayland"), 100);
    opener.platform->hasCapture = true;
    const QUrl web(QStringLiteral("https://example.org"));

    opener.platform->tokenMode = FakePlatform::Token;
    opener.platform->launchResult = tvbrowser::Opened;
    EXPECT_EQ(run(web, tvbrowser::capture(nullptr)), std::vector<Result>{tvbrowser::Opened});
    EXPECT_EQ(opener.platform->launches, 1);
    EXPECT_TRUE(opener.platform->opened.empty());

    // A failed launch falls back to the default open.
    opener.platform->launchResult = tvbrowser::Failed;
    // The caller sees a single Opened: the failed launch is not reported, since the default open
    // that followed succeeded.
    EXPECT_EQ(run(web, tvbrowser::capture(nullptr)), std::vector<Result>{tvbrowser::Opened});
    EXPECT_EQ(opener.platform->opened.size(), 1u);

    // No token: straight to the default open.
    opener.platform->tokenMode = FakePlatform::NoToken;
    EXPECT_EQ(run(web, tvbrowser::capture(nullptr)), std::vector<Result>{tvbrowser::Opened});
    EXPECT_EQ(opener.platform->opened.size(), 2u);

    // A token after the limit is ignored: the direct route already ran.
    opener.platform->tokenMode = FakePlatform::Never;
    EXPECT_EQ(run(web, tvbrowser::capture(nullptr)), std::vector<Result>{tvbrowser::Opened});
    // Taken after the earlier launches, so the late token is judged by the change and not by a
    // total.
    const int launches = opener.platform->launches;
    ASSERT_TRUE(bool(opener.platform->pending));
    opener.platform->pending(true, QStringLiteral("late"));
    QCoreApplication::processEvents();
    EXPECT_EQ(opener.platform->launches, launches);

    // Other schemes never ask for a token.
    const int requests = opener.platform->tokenRequests;
    // The backend and the capture are both still in place, so only the scheme can keep this
    // request from asking for a token.
    EXPECT_EQ(run(QUrl(QStringLiteral("mailto:a@example.org")), tvbrowser::capture(nullptr)),
              std::vector<Result>{tvbrowser::Opened});
    EXPECT_EQ(opener.platform->tokenRequests, requests);
}

TEST(TvBrowserTest, DialogClosedWhileWaitingIsCancelled)
{
    Opener opener;
    auto* dialog = new QWidget;
    auto results = std::make_shared<std::vector<Result>>();
    // The context is a default one without a window, so the cancellation has to come from the
    // dialog being watched.
    tvbrowser::openAfterDialogReady(QUrl(QStringLiteral("https://example.org")), dialog,
                                    tvbrowser::Context(),
                                    [results](Result r) { results->push_back(r); });
    // Deleted before the event loop runs, while the request is still waiting for the dialog.
    delete dialog;
    QCoreApplication::processEvents();
    EXPECT_EQ(*results, std::vector<Result>{tvbrowser::Cancelled});
    EXPECT_TRUE(opener.platform->opened.empty());
}
