/*
 * Starts a TLS test server and requests the same URL twice: once while its certificate is unknown,
 * and once after that certificate has been written as ca-bundle.crt beside the running test
 * executable.
 */
#include "account/Request.h"

#include "tests/support/http/fake_http_service.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

// The trust file beside the program lets a server with that certificate in.
TEST(AccountRequestTrust, TheTrustFileBesideTheProgramIsUsed)
{
    tvtest::FakeHttpService service(tvtest::FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(service.start());
    service.route("GET", "/tolvane/hub/v1/x", tvtest::FakeResponse::json(200, R"({"ok":true})"));
    const QString url = QString::fromStdString(service.url("/tolvane/hub/v1/x"));

    EXPECT_EQ(tvaccount::request(url, "GET", {}, {}, {}, {}, 5).status, 0) << "not trusted yet";

    const QString bundle =
        QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath() + "/ca-bundle.crt";
    // A bundle already there would be overwritten here and deleted below, so the test stops
    // instead.
    ASSERT_FALSE(QFileInfo::exists(bundle));
    ASSERT_TRUE(service.writeCertificate(QFile::encodeName(bundle).toStdString()));
    const tvaccount::Response r = tvaccount::request(url, "GET", {}, {}, {}, {}, 5);
    // Left in place, the bundle would stop the next run at the exists check above.
    QFile::remove(bundle);
    EXPECT_EQ(r.status, 200) << r.error.toStdString();
    EXPECT_EQ(r.json.value("ok"), true);
    // One hit, because the refused first attempt never got as far as the route.
    EXPECT_EQ(service.hits(), 1);
}
