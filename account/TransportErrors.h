/*
 * Gives httplib's transport errors a reason for the log.
 */
#pragma once
#include "account/Diagnostics.h"

#include <httplib.h>

namespace tvaccount {

// The log reason of an HTTP client's transport error.
inline diagnostics::Reason transportErrorReason(httplib::Error error)
{
    using diagnostics::Reason;
    switch (error) {
    // A connect that fails and one that times out share a reason.
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout: return Reason::connection_failure;
    case httplib::Error::Read: return Reason::read_failure;
    case httplib::Error::Write: return Reason::write_failure;
    case httplib::Error::Canceled: return Reason::cancelled;
    // TLS failures keep three reasons, so the log tells a failed handshake from trust certificates
    // that did not load and from a server certificate that failed verification.
    case httplib::Error::SSLConnection: return Reason::tls_connection_failure;
    case httplib::Error::SSLLoadingCerts: return Reason::tls_trust_loading_failure;
    case httplib::Error::SSLServerVerification: return Reason::tls_verification_failure;
    default: return Reason::other_failure; // binding, redirects, compression, unknown
    }
}

} // namespace tvaccount
