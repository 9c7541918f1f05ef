#pragma once
// Start settings: read once by start-up (Init and getcreds) before any task that
// reads them starts, then only read. The listening host and port are published
// later, while tasks run, so they sit behind a lock.
#include <string>

namespace settings {

inline std::string ONPREM;
inline std::string SASLMECHANISM;
inline std::string COMPRESSIONTYPE = "NONE";
inline std::string KUBERNETES;
inline std::string MAINOS;

inline std::string KAFKA_CONNECT_BOOTSTRAP_SERVERS;
inline std::string KAFKA_ROOT;
inline std::string LOGSTREAMTOPIC;
inline std::string MAXOPENREQUESTS;
inline std::string MAXROLLBACK;  // from MAXSTRANDIXROLLBACKOFFSET
inline std::string MAXSTRANDIXCONNECTIONS;
inline std::string NOLVADEBUG;
inline std::string WRITETONOLVADB;
inline std::string SSL_CLIENT_CERT_FILE;
inline std::string SSL_CLIENT_KEY_FILE;
inline std::string SSL_SERVER_CERT_FILE;
inline std::string CLOUD_USERNAME;
inline std::string CLOUD_PASSWORD;

// The build's operating-system and architecture labels, shown in the banner.
const char* build_os_label();
const char* build_arch_label();

// STRANDIXHOST / STRANDIXPORT: readers see the old or the new pair whole.
struct Address {
  std::string host;
  int port = 0;
};
Address strandix_address();
void publish_strandix_address(std::string host, int port);

}  // namespace settings

#include <chrono>

namespace settings {
// Time-out of the process-wide outgoing HTTP client (set at start-up).
inline std::chrono::seconds http_client_timeout{120};
}  // namespace settings
