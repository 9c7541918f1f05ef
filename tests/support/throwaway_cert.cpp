#include "support/throwaway_cert.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include "common/cptr.hpp"

namespace testsupport {
namespace {

using KeyPtr = common::CPtr<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = common::CPtr<X509, X509_free>;
using ExtPtr = common::CPtr<X509_EXTENSION, X509_EXTENSION_free>;

int close_file(FILE* f) { return std::fclose(f); }
using FilePtr = common::CPtr<FILE, close_file>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("throw-away certificate: ") + what);
}

}  // namespace

CertFiles make_throwaway_cert(const std::string& dir, const std::string& name) {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");

  X509Ptr cert(X509_new());
  require(cert != nullptr, "X509_new failed");
  // Version value 2 stands for X.509 v3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one minute before now, to tolerate small clock differences, until one day after:
  // 60*60*24 = 86400 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  // The issuer equals the subject, and the context below names the certificate as its own issuer;
  // together these make it self-signed.
  X509_set_issuer_name(cert.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The alternative names let clients match either the IP or localhost; CA:TRUE lets this
  // certificate serve as its own trusted root.
  for (const auto& [ext_name, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                        std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, ext_name, value));
    require(ext != nullptr && X509_add_ext(cert.get(), ext.get(), -1) == 1, "extension failed");
  }
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing failed");

  // For example, dir /tmp/x and name smtp give /tmp/x/smtp.crt and /tmp/x/smtp.key; existing files
  // are overwritten.
  CertFiles files{dir + "/" + name + ".crt", dir + "/" + name + ".key"};
  FilePtr cert_out(std::fopen(files.cert.c_str(), "w"));
  require(cert_out != nullptr && PEM_write_X509(cert_out.get(), cert.get()) == 1, "cannot write certificate");
  FilePtr key_out(std::fopen(files.key.c_str(), "w"));
  // The key is written unencrypted: there is no cipher and no passphrase.
  require(key_out != nullptr &&
              PEM_write_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write key");
  return files;
}

}  // namespace testsupport
