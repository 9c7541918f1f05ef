/*
 * Fills the settings globals from the env file in one pass, and ends the process when the Kafka
 * servers or KAFKA_ROOT are missing. Plain settings are stored as read, while credential keys go
 * through read_credential and so through nolvadb::checkdbsecret before they are kept.
 */
#include "startup/getcreds.hpp"

#include <cstdlib>
#include <string>
#include <thread>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "logging/log.hpp"
#include "mainemail/mainemail.hpp"
#include "nolvadb/secrets.hpp"

namespace startup {
namespace {

// An empty value skips checkdbsecret and stays empty; otherwise the result of checkdbsecret for
// this key replaces it.
std::string read_credential(const char* key) {
  std::string value = algoutils::EnvFileVariable(key);
  if (!value.empty()) value = nolvadb::checkdbsecret(key, value);
  return value;
}

// An unknown key assigns nothing; the keys are distinct, so at most one branch takes the moved
// value.
void assign_notification_credential(std::string_view key, std::string value) {
  if (key == "SMTP_USERNAME") mainemail::SMTP_USERNAME = std::move(value);
  if (key == "SMTP_PASSWORD") mainemail::SMTP_PASSWORD = std::move(value);
  if (key == "SERVICE_USERNAME") mainemail::SERVICE_USERNAME = std::move(value);
  if (key == "SERVICE_PASSWORD") mainemail::SERVICE_PASSWORD = std::move(value);
}

}  // namespace

void getcreds() {
  using algoutils::EnvFileVariable;
  logging::info("getcreds Getting credentials");
  settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = EnvFileVariable("KAFKA_CONNECT_BOOTSTRAP_SERVERS");
  settings::LOGSTREAMTOPIC = EnvFileVariable("LOGSTREAMTOPIC");
  settings::MAXOPENREQUESTS = EnvFileVariable("MAXOPENREQUESTS");
  // The MAXROLLBACK setting is filled from the key MAXSTRANDIXROLLBACKOFFSET.
  settings::MAXROLLBACK = EnvFileVariable("MAXSTRANDIXROLLBACKOFFSET");
  settings::MAXSTRANDIXCONNECTIONS = EnvFileVariable("MAXSTRANDIXCONNECTIONS");
  settings::KAFKA_ROOT = EnvFileVariable("KAFKA_ROOT");

  // Only these two settings are required; the four read just above may be empty.
  if (settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS.empty() || settings::KAFKA_ROOT.empty()) {
    logging::warn(
        "getcreds Make sure NOLVA.ENV file exists and not missing KAFKA_CONNECT_BOOTSTRAP_SERVERS and KAFKA_ROOT. "
        "Exiting in 15 seconds... For help, write to support@strandix.example.");
    // The pause keeps the warning visible before exit(1); this path never returns.
    std::this_thread::sleep_for(kMissingSettingsExitDelay);
    std::exit(1);
  }

  // ONPREM is read a second time here, after Init's own read, so this value is the one that stays.
  settings::ONPREM = EnvFileVariable("ONPREM");
  settings::NOLVADEBUG = EnvFileVariable("NOLVADEBUG");
  settings::WRITETONOLVADB = EnvFileVariable("WRITETONOLVADB");
  settings::SSL_CLIENT_CERT_FILE = read_credential("SSL_CLIENT_CERT_FILE");
  settings::SSL_CLIENT_KEY_FILE = read_credential("SSL_CLIENT_KEY_FILE");
  settings::SSL_SERVER_CERT_FILE = read_credential("SSL_SERVER_CERT_FILE");
  settings::CLOUD_USERNAME = read_credential("CLOUD_USERNAME");
  settings::CLOUD_PASSWORD = read_credential("CLOUD_PASSWORD");
  // The notification package keeps its own four; they are assigned only when set.
  for (const char* key : {"SMTP_USERNAME", "SMTP_PASSWORD", "SERVICE_USERNAME", "SERVICE_PASSWORD"}) {
    std::string value = read_credential(key);
    if (!value.empty()) assign_notification_credential(key, std::move(value));
  }
}

}  // namespace startup
