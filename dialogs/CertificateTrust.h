#pragma once
// How the account editor shows a server's certificate so that a person can judge it before
// trusting it: whom it was issued to and by whom, its validity, the fingerprint of its public key
// (what trusting stores), and, plainly, whether it was made for the server's name.

#include "platform/network/ServerCertificate.h"
#include "platform/network/TrustedServers.h"

#include <QString>

#include <optional>

// The fingerprint as people compare it: 32 pairs of upper-case hex digits joined by ":", in two
// lines of 16 pairs.
QString FingerprintText(const std::string& keySha256);

// The certificate the connection test refused, and why. `trusted`: what the user trusts for the
// same host and port now (a certificate whose key differs from it is one that changed).
QString RefusedCertificateText(const transport::ServerCertificate& certificate,
                               const std::optional<transport::TrustedServer>& trusted);

// The trust the user has given the server, with the key's fingerprint.
QString TrustedServerText(const transport::TrustedServer& trusted);
