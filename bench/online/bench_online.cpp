// A 64 MiB download through WebGetTask beside curl fetching the same URL in
// the same run, and the news document's checks on a 50 KB document.
#include "news_signing.h"
#include "online/NewsDocument.h"
#include "online/WebGetTask.h"
#include "tests/support/http/fake_http_service.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int64_t BODY_SIZE = int64_t(64) << 20;

tvtest::FakeHttpService& service()
{
    static tvtest::FakeHttpService* s = [] {
        auto* made = new tvtest::FakeHttpService;
        made->start();
        tvtest::FakeResponse body = tvtest::FakeResponse::text(200, std::string(BODY_SIZE, 'x'));
        body.contentType = "application/octet-stream";
        made->route("GET", "/firmware.zfw", body);
        return made;
    }();
    return *s;
}

void BM_WebGetTask64MiB(benchmark::State& state)
{
    const QUrl url(QString::fromStdString(service().url("/firmware.zfw")));
    for (auto _ : state) {
        WebGetTask task(url, nullptr);
        task.m_maxSize = BODY_SIZE;
        task.start();
        QMutexLocker lock(&task.m_mutex);
        while (!task.m_done)
            task.m_doneCondition.wait(&task.m_mutex);
        if (task.m_error != 0 || task.m_data.size() != BODY_SIZE)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * BODY_SIZE);
}
BENCHMARK(BM_WebGetTask64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl64MiB(benchmark::State& state)
{
    const std::string command = "curl -s -f -o /dev/null '" + service().url("/firmware.zfw") + "'";
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        state.SkipWithError("curl is not installed");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * BODY_SIZE);
}
BENCHMARK(BM_Curl64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

struct SignedNews
{
    newstest::NewsKey key;
    std::string text;
    SignedNews()
    {
        // About the size of the shipped document: a long changelog.
        std::string extra = "\"wversion\": 43, ";
        std::string members = newstest::documentMembers(extra);
        std::string entries;
        for (int day = 1; day <= 28; ++day) {
            char date[16];
            std::snprintf(date, sizeof date, "2024.02.%02d", day);
            entries += std::string("\"") + date + "\": {\"messages\": [{\"text\": \""
                       + std::string(1700, 'm')
                       + "\", \"tags\": [{\"name\": \"editor\", \"version\": \"1.17.0\"}]}]}, ";
        }
        const std::size_t at = members.find("\"entries\": {") + 12;
        members.insert(at, entries);
        text = key.sign(members);
        setNewsVerificationKey(key.publicDer());
    }
};

void BM_NewsSignatureAndParse(benchmark::State& state)
{
    static SignedNews news;
    for (auto _ : state) {
        const NewsDocument document =
            parseAndValidateNews(news.text.data(), news.text.size(), false);
        if (!document.IsObject())
            state.SkipWithError("refused");
    }
    state.SetLabel(std::to_string(news.text.size()) + " bytes");
}
BENCHMARK(BM_NewsSignatureAndParse)->Unit(benchmark::kMicrosecond);

void BM_NewsSignatureParseAndSchema(benchmark::State& state)
{
    static SignedNews news;
    for (auto _ : state) {
        const NewsDocument document =
            parseAndValidateNews(news.text.data(), news.text.size(), true);
        if (!document.IsObject())
            state.SkipWithError("refused");
    }
    state.SetLabel(std::to_string(news.text.size()) + " bytes");
}
BENCHMARK(BM_NewsSignatureParseAndSchema)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
