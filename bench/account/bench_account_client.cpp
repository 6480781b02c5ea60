// The account client's two user-facing costs: the status report (no
// network) and one proved request against the fake account service over
// TLS, beside two bare HTTPS POSTs on fresh connections as the yardstick.
#include "account/Client.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"

#include "tests/support/account/FakeAccountService.h"

#include <httplib.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using tvaccount::testing::FakeAccountService;

// The trust file beside this program, holding the account service's
// certificate (the only origin a proved request reaches; two self-signed
// certificates of one subject in one file would shadow each other); removed
// at exit, so that no later run trusts it.
QString trustFilePath()
{
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath() + "/ca-bundle.crt";
}

void removeTrustFile() { QFile::remove(trustFilePath()); }

struct SignedIn
{
    QTemporaryDir dir;
    tvaccount::MemorySecrets secrets;
    FakeAccountService service{FakeAccountService::Scheme::Tls};
    tvaccount::Config config;
    tvaccount::testing::SignedInAccount account;
    bool ready = false;

    SignedIn()
    {
        if (!service.start())
            return;
        QFile bundle(trustFilePath());
        if (QFileInfo::exists(trustFilePath()) || !bundle.open(QIODevice::WriteOnly))
            return;
        bundle.write(QByteArray::fromStdString(service.hubServer().certificatePem()));
        bundle.close();
        std::atexit(removeTrustFile);
        config = service.config(dir.path());
        QString error;
        ready = service.signIn(config, secrets, account, error);
    }
};

SignedIn& fixture()
{
    static SignedIn s;
    return s;
}

void BM_Status(benchmark::State& state)
{
    SignedIn& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no signed-in account");
        return;
    }
    tvaccount::Client client(f.config, f.secrets);
    for (auto _ : state) {
        QJsonObject json;
        tvaccount::Failure failure;
        benchmark::DoNotOptimize(client.status(json, failure));
    }
}
BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond);

// The challenge POST and the proved POST, each on a fresh TLS connection.
void BM_ProvedRequest(benchmark::State& state)
{
    SignedIn& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no signed-in account");
        return;
    }
    tvaccount::Client client(f.config, f.secrets);
    tvaccount::Store store(f.config);
    tvaccount::Snapshot snapshot;
    tvaccount::Failure failure;
    client.load(store, snapshot, failure);
    const QString path = "/v1/installations/" + f.account.installationId + "/activity";
    for (auto _ : state) {
        const tvaccount::Response r = client.proved(snapshot, path, "POST", {});
        if (r.status != 200)
            state.SkipWithError(("proved request refused: " + std::to_string(r.status) + " "
                                 + r.error.toStdString())
                                    .c_str());
    }
}
BENCHMARK(BM_ProvedRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: two bare HTTPS POSTs with verification, each on a fresh connection.
void BM_TwoBareHttpsPosts(benchmark::State& state)
{
    SignedIn& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no signed-in account");
        return;
    }
    const std::string bundle = QFile::encodeName(trustFilePath()).toStdString();
    const int port = f.service.hubServer().port();
    const std::string bearer = "Bearer " + f.account.token.toStdString();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            httplib::SSLClient client("127.0.0.1", port);
            client.set_ca_cert_path(bundle.c_str());
            client.enable_server_certificate_verification(true);
            const auto answer = client.Post("/tolvane/hub/v1/logout", {{"Authorization", bearer}},
                                            R"({"credential":"c"})", "application/json");
            if (!answer || answer->status != 200)
                state.SkipWithError("bare POST failed");
        }
    }
}
BENCHMARK(BM_TwoBareHttpsPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
