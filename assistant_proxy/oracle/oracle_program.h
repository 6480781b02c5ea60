#pragma once

// The body of tolvane-dorezo's main: `--version`, or the stdio proxy with
// the assistant client bound into it. The configuration comes from a
// function so that a test host can run the same body against a fake
// service; the shipped program passes the build's own record.

#include "account/Config.h"
#include "assistant_proxy/oracle/oracle_client.h"

#include <functional>

namespace tvoracle {

// `secrets` empty: the platform keychain.
int runProgram(int argc, char** argv, const std::function<tvaccount::Config()>& config,
               Client::SecretsFactory secrets = {});

} // namespace tvoracle
