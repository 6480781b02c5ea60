// tolvane-dorezo's main body with a configuration for tests: the state
// folder, the fake assistant service's URL and a file keychain folder come
// from TOLVANE_TEST_DOREZO_STATE, TOLVANE_TEST_DOREZO_URL and
// TOLVANE_TEST_DOREZO_SECRETS. Only this test program reads them.
#include "account/FileSecrets.h"
#include "assistant_proxy/oracle/oracle_program.h"
#include "tests/support/account/SignedInAccount.h"

int main(int argc, char** argv)
{
    const QString secrets = qEnvironmentVariable("TOLVANE_TEST_DOREZO_SECRETS");
    return tvoracle::runProgram(
        argc, argv,
        [] {
            tvaccount::Config config =
                tvaccount::testing::testConfig(qEnvironmentVariable("TOLVANE_TEST_DOREZO_STATE"));
            config.dorezoMcpUrl = qEnvironmentVariable("TOLVANE_TEST_DOREZO_URL");
            return config;
        },
        [secrets] { return std::make_unique<tvaccount::FileSecrets>(secrets); });
}
