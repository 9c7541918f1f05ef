#include "support/certificate.hpp"

#include <chrono>
#include <stdexcept>

#include "support/process.hpp"

namespace testsupport {

CertificateFiles make_loopback_certificate(const std::string& folder) {
  CertificateFiles files{folder + "/loopback-cert.pem", folder + "/loopback-key.pem"};
  // The -nodes flag leaves the key unencrypted, so a server can load it without a passphrase.
  ChildProcess openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days",
                        "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", files.key_file, "-out", files.cert_file},
                       folder);
  const auto status = openssl.wait_exit(std::chrono::seconds(30));
  if (status != 0) throw std::runtime_error("openssl req failed: " + openssl.stderr_text());
  return files;
}

}  // namespace testsupport
