#pragma once
// Throw-away TLS material for peers on 127.0.0.1.
#include <string>

namespace testsupport {

struct CertificateFiles {
  std::string cert_file;  // PEM, self-signed, also usable as the CA file that trusts it
  std::string key_file;   // PEM private key
};

// A self-signed certificate for the address 127.0.0.1 (and the name localhost),
// made with `openssl req` in `folder`; throws when openssl fails.
CertificateFiles make_loopback_certificate(const std::string& folder);

}  // namespace testsupport
