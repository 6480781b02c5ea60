/*
 * Supplies upload settings by value, from a mutex-guarded override if one is set and otherwise
 * from the build's macros, and judges whether their address is acceptable.
 */
#include "online/TelemetryIntake.h"

#include <QUrl>

#include <memory>
#include <mutex>

namespace {

std::mutex overrideMutex;
std::unique_ptr<TelemetryIntake> buildOverride;

} // namespace

void TelemetryIntake::overrideBuildSettings(const TelemetryIntake* intake)
{
    const std::lock_guard<std::mutex> lock(overrideMutex);
    // Stores a copy, so the caller's object may go away after the call.
    buildOverride.reset(intake ? new TelemetryIntake(*intake) : nullptr);
}

TelemetryIntake TelemetryIntake::fromBuild()
{
    {
        // Held during the copy, since a concurrent override call could free the object.
        const std::lock_guard<std::mutex> lock(overrideMutex);
        if (buildOverride)
            return *buildOverride;
    }
    TelemetryIntake intake;
    intake.baseUrl = TOLVANE_TELEMETRY_BASE_URL;
    intake.publicKeyDer = QByteArray::fromHex(TOLVANE_TELEMETRY_PUBLIC_KEY);
    return intake;
}

bool TelemetryIntake::hasUsableAddress() const
{
    const QUrl url(QString::fromStdString(baseUrl), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    // The host is compared as text, so plain http to "localhost" is refused.
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1");
}

const char* telemetryPlatformName()
{
#if defined(Q_OS_MACOS)
    return "macOS";
#elif defined(Q_OS_WIN)
    return "Windows";
#else
    return "Linux";
#endif
}
