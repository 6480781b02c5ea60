/*
 * Plays the browser's part in a sign-in: a URL handed to the opener is recorded and fetched on a
 * new thread, and a redirect leads to a second GET, of the callback. Results reach the test
 * through members guarded by one mutex. The hooks and the redirect setting are read without it, so
 * set them before the first URL arrives, and join before reading final results.
 */
#include "tests/support/account/FakeBrowser.h"

#include <QUrl>

#include <httplib.h>

namespace tvaccount::testing {

std::string BrowserAnswer::header(const std::string& name) const
{
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

BrowserAnswer browserGet(const QString& url, int timeoutSeconds)
{
    const QUrl parsed(url);
    httplib::Client client(parsed.host().toStdString(), parsed.port(80));
    client.set_read_timeout(timeoutSeconds, 0);
    client.set_connection_timeout(5, 0);
    const std::string target =
        parsed.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded)
            .toStdString();
    BrowserAnswer answer;
    if (auto result = client.Get(target.empty() ? "/" : target.c_str())) {
        answer.status = result->status;
        answer.body = result->body;
        for (const auto& header : result->headers)
            answer.headers.insert(header);
    }
    return answer;
}

FakeBrowser::~FakeBrowser() { join(); }

std::function<void(QString)> FakeBrowser::opener()
{
    // The callback keeps a plain pointer to this object, so it must not be called once the object
    // is gone.
    return [this](QString url) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened.push_back(url);
        m_threads.emplace_back([this, url] { browse(url); });
    };
}

void FakeBrowser::browse(const QString& url)
{
    const BrowserAnswer page = browserGet(url, 10);
    // An unanswered page has status 0 and stops here too; 302 / 100 is 3 and goes on.
    if (!m_follow || page.status / 100 != 3)
        return;
    const QString callback = QString::fromStdString(page.header("Location"));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callbackUrl = callback;
    }
    // The hook runs with the mutex released, so it may call the accessors, which lock it.
    if (m_hook)
        m_hook(callback);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent = std::chrono::steady_clock::now();
    }
    const BrowserAnswer answer = browserGet(callback);
    if (m_after)
        m_after();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
}

void FakeBrowser::join()
{
    // Joining happens outside the lock because browse() needs it to finish. The swap leaves
    // nothing for a second join, such as the destructor's.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<QString> FakeBrowser::openedUrls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened;
}

QString FakeBrowser::callbackUrl() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbackUrl;
}

BrowserAnswer FakeBrowser::callbackAnswer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answer;
}

std::chrono::steady_clock::time_point FakeBrowser::callbackSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

} // namespace tvaccount::testing
