#pragma once
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvaccount::testing {

// One plain HTTP GET to 127.0.0.1, answered or not.
struct BrowserAnswer
{
    int status = 0; // 0: no answer
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string& name) const;
};
BrowserAnswer browserGet(const QString& url, int timeoutSeconds = 120);

// The system browser of a sign-in test. opener() gives the `openBrowser`
// callback: it records the URL and, on a thread of its own, as a browser
// does, opens the sign-in page and follows its redirect to the loopback
// callback, whose answer (held until the sign-in finishes) it keeps.
class FakeBrowser
{
public:
    FakeBrowser() = default;
    ~FakeBrowser();
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    std::function<void(QString)> opener();
    // Called on the browser's thread with the callback URL just before it is
    // requested (to race it with forged requests, say); empty by default.
    void beforeCallback(std::function<void(const QString&)> hook) { m_hook = std::move(hook); }
    // Called on the browser's thread once the callback's answer has arrived.
    void afterCallback(std::function<void()> hook) { m_after = std::move(hook); }
    // Do not follow the redirect: only the sign-in page is opened.
    void setFollowRedirect(bool follow) { m_follow = follow; }

    // Waits for the browser's thread.
    void join();
    std::vector<QString> openedUrls() const;
    QString callbackUrl() const;
    BrowserAnswer callbackAnswer() const;
    // Monotonic time the callback request was sent.
    std::chrono::steady_clock::time_point callbackSent() const;

private:
    void browse(const QString& url);

    mutable std::mutex m_mutex;
    std::vector<QString> m_opened;
    std::vector<std::thread> m_threads;
    std::function<void(const QString&)> m_hook;
    std::function<void()> m_after;
    bool m_follow = true;
    QString m_callbackUrl;
    BrowserAnswer m_answer;
    std::chrono::steady_clock::time_point m_sent;
};

} // namespace tvaccount::testing
