#pragma once
#include <QString>

namespace tvaccount {

// The error record of an account operation.
struct Failure
{
    QString code;    // lower-case words joined by underscores ("storage_error", "unavailable", ...)
    QString message; // for the user
    int httpStatus = 0;        // of the failed answer; 0 when none was received
    int retryAfterSeconds = 0; // the server's Retry-After hint; 0 when none
};

} // namespace tvaccount
