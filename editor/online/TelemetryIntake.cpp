#include "online/TelemetryIntake.h"

#include <QUrl>

TelemetryIntake TelemetryIntake::fromBuild()
{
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
