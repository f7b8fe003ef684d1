// Why a server's TLS certificate was not accepted. libpq reports every failed check of the
// certificate's chain as "certificate verify failed"; the operator needs to know which check
// (an unknown CA, an expired or revoked certificate), so the handshake is repeated once with the
// connection's own files and OpenSSL is asked.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace sqlapi::postgresql {

// For conn, which libpq failed to connect: when its message says "certificate verify failed",
// opens a TCP link of its own to the address and port libpq reached, asks the server for TLS as
// libpq does, completes the handshake without acting on the result, and returns "the server's
// certificate: " and OpenSSL's reason for refusing it with rootCert (empty: libpq's default,
// $PGSSLROOTCERT or ~/.postgresql/root.crt) and crl (empty: none), such as "certificate has
// expired". Empty for any other failure, or when the chain passes or the reason cannot be learnt
// (the server is gone); waits at most timeoutSeconds (at least 1) for each step. Never throws.
std::string certificateRefusalDetail(PGconn* conn, const std::string& rootCert,
                                     const std::string& crl, int timeoutSeconds) noexcept;

}  // namespace sqlapi::postgresql
