/*
 * Brings the server up in a fixed order and then serves. Later steps read globals that earlier
 * ones set: getcreds fills the credentials that the TLS check and the notices read, the shared
 * Kafka clients decide whether the dashboard loops start, and the settled address feeds the
 * banner, strandix.txt, the published address and both listeners.
 */
#include "startup/init.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>

#include "admin/counter_store.hpp"
#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "hub/loops.hpp"
#include "hub/session.hpp"
#include "hub/websocket.hpp"
#include "kafka/shared.hpp"
#include "logging/cloud_logs.hpp"
#include "logging/log.hpp"
#include "scripts/js_runner.hpp"
#include "startup/background.hpp"
#include "startup/banner.hpp"
#include "startup/getcreds.hpp"
#include "startup/ports.hpp"
#include "streaming/engines.hpp"

namespace startup {
namespace {

// Parents are listed before children so each mkdir finds its parent; the last entry is the folder
// the script runner scans.
constexpr const char* kWorkingFolders[] = {
    "strandix",
    "strandix/views",
    "strandix/views/data",
    "strandix/views/externaldashboardpasswords_for_nginx",
    "strandix/views/backgroundscripts",
};

void make_working_folders() {
  for (const char* folder : kWorkingFolders) {
    // A folder that already exists also fails here (EEXIST) and is logged as a warning; start-up
    // goes on in every case.
    if (::mkdir(folder, 0755) != 0) {
      logging::warn(std::string("main making directory mkdir ") + folder + ": " + std::strerror(errno));
    }
  }
}

void print_notices() {
  // Each notice prints only for its exact value; empty or other values print nothing.
  if (settings::NOLVADEBUG == "1") logging::info("main YOUR DEBUG LEVEL IS NOLVADEBUG=1, TO TURN OFF SET NOLVADEBUG=0");
  if (settings::ONPREM == "1") {
    logging::info("main YOU ARE RUNNING NOLVA IN ON-PREMISE MODE: ONPREM=1. TO TURN OFF SET ONPREM=0");
  }
  if (settings::WRITETONOLVADB == "0") {
    logging::info(
        "main YOU ARE NOT WRITING TO NOLVADB WHILE THIS WILL MAKE NOLVA FASTER - IT WILL NOT RECORD EGRESS AND "
        "INGRESS FOR LUMO.  TO TURN ON SET WRITETONOLVADB=1");
  }
}

// Handlers and page sessions block (registry, Kafka, waits for the hub's lock), so the pool is wide.
unsigned blocking_pool_size() { return std::max(32u, 8 * std::thread::hardware_concurrency()); }

}  // namespace

int Init(int argc, char** argv) {
  // Writes to closed sockets and pipes report EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);

  make_working_folders();

  SettleInput settle;
  settle.host = "localhost";
  std::string port_text = "8000";
  // Host and port are taken only when both are given; with fewer arguments the host stays
  // localhost and port_text serves only the log line.
  if (argc >= 3) {
    settle.host = argv[1];
    port_text = argv[2];
    settle.port_arg = port_text;
    settle.port = static_cast<int>(algoutils::to_number(port_text));
  }
  logging::writenolvalogs(
      logging::console_line(logging::Level::Info, "Strandix STARTED: HOST=" + settle.host + ",port=" + port_text));

  http::Router& router = http::default_router();
  auto static_files = std::make_shared<http::StaticFileServer>("strandix/views");
  router.add("/", [static_files](const http::Request& req) { return static_files->serve(req); });

  // An empty COMPRESSIONTYPE becomes NONE; ONPREM is read again inside getcreds.
  settings::ONPREM = algoutils::EnvFileVariable("ONPREM");
  settings::SASLMECHANISM = algoutils::EnvFileVariable("SASLMECHANISM");
  settings::COMPRESSIONTYPE = algoutils::EnvFileVariable("COMPRESSIONTYPE");
  if (settings::COMPRESSIONTYPE.empty()) settings::COMPRESSIONTYPE = "NONE";
  // May end the process, before any background task has been started.
  getcreds();

  scripts::startJSpolling();
  startgarbagecollection();

  kafka::build_client_configurations();

  // The server object holds the route table's listeners and the blocking pool
  // that "/ws" sessions and every handler run on.
  http::Server server(router, 2, blocking_pool_size());
  // The upgrade route needs the server's blocking pool, so it can only be added once the server
  // exists.
  router.add_upgrade("/ws", hub::handleConnections(server.blocking_pool()));
  admin::register_routes(router);

  print_notices();

  const kafka::SharedOpenResult opened = kafka::open_shared_clients();
  hub::set_session_services(streaming::session_services());
  // When every shared client fails, the error is printed and no dashboard loop starts, yet the
  // server still comes up.
  if (opened.all_failed) {
    logging::print_line("ERROR: Cannot open a connection to Kafka clients or consumer - " +
                        opened.secured_client_error);
  } else {
    hub::start_dashboard_loops(streaming::engines());
  }

  settings::MAINOS = settings::build_os_label();
  settings::KUBERNETES = algoutils::EnvFileVariable("KUBERNETES");

  settle.kubernetes = settings::KUBERNETES == "1";
  // A non-empty env address list overrides the command-line address in settle_host_port.
  settle.env = checkenvipport();
  const HostPort final_address = settle_host_port(settle, GetFreePort, isportfree);
  const std::string& host = final_address.host;
  const int port = final_address.port;

  logging::std_logger(banner_text(settings::MAINOS, settings::build_arch_label(), host, port));
  settings::http_client_timeout = std::chrono::seconds(120);
  // strandix.txt is written before any listener opens, so it names the settled HTTP port even when
  // binding later fails.
  writeoutport(host, port);

  int published_port = port;
  // TLS needs both the cert and the key path; it listens one port above HTTP, and that port
  // becomes the published one, e.g. HTTP on 8000 gives HTTPS on 8001.
  if (!settings::SSL_CLIENT_CERT_FILE.empty() && !settings::SSL_CLIENT_KEY_FILE.empty()) {
    // A failing HTTPS listener is not reported; HTTP goes on.
    server.listen_tls(host, port + 1, settings::SSL_CLIENT_CERT_FILE, settings::SSL_CLIENT_KEY_FILE);
    logging::std_logger("->Strandix is running SECURE TLS (HTTPS) connection on " + settings::MAINOS + " (" +
                        settings::build_arch_label() + ") and Listening on " + host + " port " +
                        std::to_string(port + 1));
    published_port = port + 1;
  } else {
    logging::info(
        "HTTPS secure connections not available: SSL_CLIENT_CERT_FILE and SSL_CLIENT_KEY_FILE are empty in "
        "Nolva.Env file.  Use HTTP connections.");
  }
  settings::publish_strandix_address(host, published_port);

  // With a log topic set, the start line also goes to that Kafka topic, tagged with the published
  // port.
  if (!settings::LOGSTREAMTOPIC.empty()) {
    const std::string line = logging::console_line(logging::Level::Info, "main Strandix Started");
    logging::print_line(line);
    logging::Writenolvacloudlogs(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, settings::LOGSTREAMTOPIC,
                                 logging::log_record(line, "STRANDIX", host, published_port,
                                                     settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS));
  }

  if (const std::string error = server.listen_plain(host, port); !error.empty()) {
    logging::std_logger(error);
    return 1;
  }
  // run() blocks while serving, so reaching the return means serving stopped, which Init reports
  // as status 1.
  server.run();
  return 1;
}

}  // namespace startup
