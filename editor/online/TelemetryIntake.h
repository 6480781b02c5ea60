#pragma once

#include "online/TelemetryEncryption.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

// Where and how the telemetry store uploads, and its seams. fromBuild()
// takes the build settings; a build that knows no intake leaves the address
// empty, and the store then stays uninitialised and records nothing.
struct TelemetryIntake
{
    // "https://host[:port]"; plain http only for 127.0.0.1 (tests).
    std::string baseUrl;
    // The intake's RSA-2048 public key, PKCS#1 RSAPublicKey DER.
    QByteArray publicKeyDer;
    // Stated upload time-outs, so shut-down and switching off never hang.
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds readTimeout{10000};
    int busyTimeoutMs = 5000;
    // Empty: OpenSSL's generator.
    RandomSource random;
    // Seconds since the Unix epoch; empty: the system clock. Called from
    // pool threads too.
    std::function<qint64()> nowSeconds;

    // The build settings, or the override when one is set.
    static TelemetryIntake fromBuild();
    // For tests of objects that build their store themselves (the main
    // window): later fromBuild() calls give a copy of this; null restores.
    static void overrideBuildSettings(const TelemetryIntake* intake);
    // The address is https, or http to 127.0.0.1, with a host.
    bool hasUsableAddress() const;
};

// The platform this program runs on, as telemetry names it.
const char* telemetryPlatformName();
