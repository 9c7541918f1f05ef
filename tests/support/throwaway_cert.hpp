#pragma once
// Throw-away TLS material for tests: a self-signed certificate for 127.0.0.1
// and its private key, written as PEM files.
#include <string>

namespace testsupport {

struct CertFiles {
  std::string cert;  // PEM certificate (also usable as its own CA file)
  std::string key;   // PEM private key, unencrypted
};

// Writes `<dir>/<name>.crt` and `<dir>/<name>.key`; throws on failure.
CertFiles make_throwaway_cert(const std::string& dir, const std::string& name = "throwaway");

}  // namespace testsupport
