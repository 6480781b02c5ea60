#pragma once
#include <QtGlobal>

namespace tvaccount {

// The two clocks of the account library. Tests replace them so that rules
// about "now" (expiry, leeway, collapse windows) run without sleeping.
using ClockFunction = qint64 (*)();

// Wall-clock time, milliseconds since the Unix epoch.
qint64 accountNowMilliseconds();
// A monotonic clock in milliseconds (its origin is arbitrary).
qint64 monotonicMilliseconds();

// nullptr puts the system clock back. Not meant for product code.
void setWallClockForTesting(ClockFunction clock);
void setMonotonicClockForTesting(ClockFunction clock);

} // namespace tvaccount
