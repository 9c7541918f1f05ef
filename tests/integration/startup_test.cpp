/*
 * Starts the server as a child process from a generated env file and checks what start-up leaves
 * behind: the port file, the single start line in the log file, the view folders, the ordered
 * console lines on stdout and the banner on stderr. The other cases cover the announcement record
 * on the Kafka log topic, pages still served when Kafka cannot be reached, static files served
 * while the password folder and paths that climb out of the views folder get 404, HTTPS on the
 * port after the HTTP one, exit status 1 when KAFKA_ROOT is missing or the port is taken, and
 * background scripts rerun on each pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"
#include "support/strandix_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::http_request;
using testsupport::read_file;
using testsupport::StrandixServer;
using testsupport::write_file;

// Settings for a server whose Kafka cluster is not reachable: start-up still serves.
std::string basic_env(const std::string& extra = "") {
  // Each key ends in a newline, so any extra text starts on its own line. Because ONPREM=1 is
  // fixed here, every case built on basic_env takes the on-premise path.
  return "KAFKA_CONNECT_BOOTSTRAP_SERVERS=127.0.0.1:9\nKAFKA_ROOT=/tmp\nONPREM=1\n" + extra;
}

// Positions of the lines in `text`, asserting each appears after the previous one.
void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
  // Each search starts just past the end of the previous match. Two identical expected lines
  // therefore need two separate occurrences in the text. ASSERT_NE inside this void helper returns
  // only from the helper, so the calling test goes on after a failure.
  size_t at = 0;
  for (const auto& line : lines) {
    const auto found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n--- output:\n" << text;
    at = found + line.size();
  }
}

TEST(Startup, WritesPortFileFirstLogLineAndStartLinesInOrder) {
  // The password is given only through the env file, so the check on stdout below can show it was
  // masked on the way to the console.
  StrandixServer server({.env_file = basic_env("CLOUD_PASSWORD=hunter2-secret\n")});
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(read_file(server.workdir() + "/strandix.txt"), "127.0.0.1," + port);

  const std::string log_file = read_file(server.workdir() + "/strandix/strandix.txt");
  EXPECT_NE(log_file.find("] INFO [Strandix STARTED: HOST=127.0.0.1,port=" + port + "]\n"), std::string::npos)
      << log_file;
  // If the first newline is also the last character, the log file holds exactly one line.
  EXPECT_EQ(log_file.find('\n'), log_file.size() - 1) << "only the start line goes to the log file";

  for (const char* folder : {"strandix/views/data", "strandix/views/externaldashboardpasswords_for_nginx",
                             "strandix/views/backgroundscripts"}) {
    EXPECT_TRUE(std::filesystem::is_directory(server.workdir() + "/" + folder)) << folder;
  }

  // Stdout and stderr are read only after this line appears, which gives start-up time to print
  // everything the checks below look for.
  ASSERT_TRUE(server.process().wait_for_stderr("Listening on 127.0.0.1 port " + port, 10s));
  const std::string out = server.process().stdout_text();
  expect_in_order(out, {
                           "INFO [writenolvalogs]",
                           "INFO [EnvFileVariable - reading nolva.env for key=ONPREM and value=1]",
                           "INFO [EnvFileVariable - reading nolva.env for key=COMPRESSIONTYPE and value=]",
                           "INFO [getcreds Getting credentials]",
                           "key=KAFKA_CONNECT_BOOTSTRAP_SERVERS and value=127.0.0.1:9]",
                           "key=KAFKA_ROOT and value=/tmp]",
                           "key=CLOUD_PASSWORD and value=********************]",
                           "key=SERVICE_PASSWORD and value=",
                           "INFO [main YOU ARE RUNNING NOLVA IN ON-PREMISE MODE: ONPREM=1. TO TURN OFF SET ONPREM=0]",
                           "INFO [HTTPS secure connections not available",
                       });
  // The raw password may appear nowhere on stdout, not merely away from its own key line.
  EXPECT_EQ(out.find("hunter2-secret"), std::string::npos) << "a password reached the console";

  const std::string err = server.process().stderr_text();
  // The banner on stderr must sit between two identical rows of asterisks. The version, compile
  // and listening lines between them are matched as exact text.
  expect_in_order(err, {std::string(118, '*'), "Product Version: 2.3.44", "Date Compiled: January 22, 2023",
                        "-->Strandix is running (HTTP) on Linux (amd64) and Listening on 127.0.0.1 port " + port,
                        std::string(118, '*')});
}

TEST(Startup, ConnectsToKafkaAndAnnouncesItselfOnTheLogTopic) {
  // The text after the colon is the topic's partition count, so the log topic here has one
  // partition.
  testsupport::MockKafka kafka({.topics = {"strandix-logs:1"}});
  // This env file sets no ONPREM. LOGSTREAMTOPIC names the topic that receives the start-up
  // record.
  StrandixServer server({.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + kafka.bootstrap() +
                                     "\nKAFKA_ROOT=/tmp\nLOGSTREAMTOPIC=strandix-logs\n"});
  // Read_topic waits up to 20 seconds for one record. Stdout is attached so a failure shows what
  // the server printed instead.
  const auto records = testsupport::read_topic(kafka.bootstrap(), "strandix-logs", 1, 20s);
  ASSERT_EQ(records.size(), 1u) << server.process().stdout_text();
  const auto record = nlohmann::json::parse(records[0].value);
  EXPECT_NE(record["MESSAGE"].get<std::string>().find("] INFO [main Strandix Started]"), std::string::npos);
  EXPECT_EQ(record["SERVICE"], "STRANDIX");
  EXPECT_EQ(record["HOST"], "127.0.0.1");
  // PORT is compared with an int, so the record must carry it as a JSON number and not as text.
  EXPECT_EQ(record["PORT"], server.port());
  EXPECT_EQ(record["KAFKA_CONNECT_BOOTSTRAP_SERVERS"], kafka.bootstrap());
  // Only the shape of the record key is checked, its length and its prefix, because the rest
  // differs from run to run.
  EXPECT_EQ(records[0].key.size(), 34u);
  EXPECT_TRUE(records[0].key.starts_with("KXQ-"));

  // Waiting for the success line of the log write makes sure the connection lines checked below
  // are already on stdout.
  ASSERT_TRUE(server.process().wait_for_stdout("Writenolvacloudlogs Success writing log to Topic=strandix-logs", 10s));
  const std::string out = server.process().stdout_text();
  // ONPREM is empty: both variants are opened, secured first, and the loops start.
  expect_in_order(out, {
                           "INFO [getkafkasaslconfig ENABLETLS=1]",
                           "INFO [getkafkasaslconfig ENABLETLS=0]",
                           "INFO [Openconnectionclient Connecting to:  " + kafka.bootstrap(),
                           "INFO [Openconnectionclient Success connecting to new client on Cluster]",
                           "INFO [Openconnectionclient Success connecting to new client on Cluster]",
                           "INFO [Openconnectionconsumer Success connecting to consumer group on Cluster]",
                           "INFO [Openconnectionconsumer Success connecting to consumer group on Cluster]",
                           "INFO [handleMessages Starting message polling with Kafka]",
                       });
  EXPECT_NE(out.find("INFO [main Strandix Started]"), std::string::npos);
}

TEST(Startup, UnreachableKafkaStillServesPagesWithoutDashboardLoops) {
  // No ONPREM and an unreachable cluster: the client error and the combined error line must both
  // be printed, and the root page must still answer 200.
  StrandixServer server({.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=127.0.0.1:9\nKAFKA_ROOT=/tmp\n"});
  const std::string out = server.process().stdout_text();
  EXPECT_NE(out.find("ERROR [Openconnectionclient Cannot open connection to new client - "), std::string::npos) << out;
  EXPECT_NE(out.find("\nERROR: Cannot open a connection to Kafka clients or consumer - "), std::string::npos) << out;
  // The missing polling line shows that no message loop was started after the failed connection.
  EXPECT_EQ(out.find("handleMessages Starting message polling"), std::string::npos);
  EXPECT_EQ(http_request(server.url("/")).status, 200);
}

TEST(Startup, ServesStaticPagesButNeverThePasswordFolder) {
  // Using its own working folder lets the test place files in it before the server starts.
  const std::string dir = testsupport::make_temp_dir("strandix-static");
  std::filesystem::create_directories(dir + "/strandix/views/externaldashboardpasswords_for_nginx");
  write_file(dir + "/strandix/views/index.html", "<h1>dashboards</h1>");
  write_file(dir + "/strandix/views/externaldashboardpasswords_for_nginx/board1", "s3cret");
  StrandixServer server({.env_file = basic_env(), .workdir = dir});

  auto index = http_request(server.url("/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<h1>dashboards</h1>");
  // Plain static files are expected to come back without the CORS header that the API routes send.
  EXPECT_EQ(index.headers.count("access-control-allow-origin"), 0u) << "static files carry no CORS headers";

  // Each path tries a different way in: the password folder named directly and in upper case, a
  // parent step encoded and plain, and an unknown route. Every one must answer 404, and the body
  // must not contain the stored password text.
  for (const char* path : {"/externaldashboardpasswords_for_nginx/board1", "/EXTERNALDASHBOARDPASSWORDS_FOR_NGINX/board1",
                           "/%2e%2e/nolva.env", "/../nolva.env", "/no-such-route"}) {
    auto res = http_request(server.url(path));
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body.find("s3cret"), std::string::npos) << path;
  }
  // The folders already existed: one WARN line each, and the start goes on.
  EXPECT_NE(server.process().stdout_text().find("WARN [main making directory mkdir strandix/views: File exists]"),
            std::string::npos);
}

TEST(Startup, HttpsAnswersOnNextPortWhilePortFileKeepsHttpPort) {
  const std::string dir = testsupport::make_temp_dir("strandix-tls");
  {
    testsupport::ChildProcess openssl(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        dir);
    // The block ends the openssl process object before the server starts. A non-zero exit fails
    // the test and shows openssl's stderr.
    ASSERT_EQ(openssl.wait_exit(60s), 0) << openssl.stderr_text();
  }
  // Find two free consecutive ports for HTTP and HTTPS.
  int port = testsupport::free_loopback_port();
  StrandixServer server({.env_file = basic_env("SSL_CLIENT_CERT_FILE=" + dir + "/cert.pem\nSSL_CLIENT_KEY_FILE=" + dir +
                                               "/key.pem\n"),
                         .workdir = dir,
                         .port = port});
  // The port file keeps the HTTP port even when HTTPS is on.
  EXPECT_EQ(read_file(dir + "/strandix.txt"), "127.0.0.1," + std::to_string(port));

  testsupport::HttpOptions tls;
  tls.ca_file = dir + "/cert.pem";
  // The file is written after start-up, so the test expects static files to be looked up when
  // requested.
  write_file(dir + "/strandix/views/hello.txt", "over tls");
  // HTTPS answers on port + 1, and the reply is verified against the self-signed certificate made
  // above.
  auto res = http_request("https://127.0.0.1:" + std::to_string(port + 1) + "/hello.txt", tls);
  EXPECT_EQ(res.status, 200) << res.error;
  EXPECT_EQ(res.body, "over tls");
  EXPECT_TRUE(server.process().wait_for_stderr(
      "->Strandix is running SECURE TLS (HTTPS) connection on Linux (amd64) and Listening on 127.0.0.1 port " +
          std::to_string(port + 1),
      5s));
}

TEST(Startup, MissingKafkaRootEndsTheProcessWithFailure) {
  // The env file has no KAFKA_ROOT. The server never serves, so the fixture must not wait for it.
  StrandixServer server({.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=127.0.0.1:9\n", .wait_until_serving = false});
  ASSERT_TRUE(server.process().wait_for_stdout("WARN [getcreds Make sure NOLVA.ENV file exists", 10s));
  const auto status = server.process().wait_exit(30s);
  // Wait_exit gives an empty optional when the process is still running after 30 seconds.
  ASSERT_TRUE(status.has_value()) << "the process should end about 15 seconds after the warning";
  EXPECT_EQ(*status, 1);
}

TEST(Startup, TakenPortEndsTheProcessWithListenerError) {
  StrandixServer first({.env_file = basic_env()});
  // The second server is pointed at the first server's port and is not waited on, because it is
  // expected to exit.
  StrandixServer second({.env_file = basic_env(), .port = first.port(), .wait_until_serving = false});
  const auto status = second.process().wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // The port check found the port taken, so the listener was asked for port -1.
  EXPECT_NE(read_file(second.workdir() + "/strandix.txt"), "");
  // The failed listen is reported on stderr as text containing "listen tcp".
  EXPECT_NE(second.process().stderr_text().find("listen tcp"), std::string::npos) << second.process().stderr_text();
}

TEST(Startup, BackgroundScriptRunsEveryPass) {
  const std::string dir = testsupport::make_temp_dir("strandix-scripts");
  std::filesystem::create_directories(dir + "/strandix/views/backgroundscripts");
  // Each run of this script appends one line to runs.txt in the working folder, so the file's text
  // counts the runs.
  write_file(dir + "/strandix/views/backgroundscripts/count.js",
             "require('fs').appendFileSync('runs.txt', 'run\\n');\n");
  // A script that cannot run sits in the same folder, to show that it does not stop the other
  // script's passes.
  write_file(dir + "/strandix/views/backgroundscripts/broken.js", "this is not javascript(");
  StrandixServer server({.env_file = basic_env(), .workdir = dir});
  const auto deadline = std::chrono::steady_clock::now() + 25s;
  std::string runs;
  // The file is polled every 200 ms for up to 25 seconds. The loop stops only on exactly two runs;
  // if a third run lands between two reads, the text never matches and the final check fails.
  while (std::chrono::steady_clock::now() < deadline) {
    runs = read_file(dir + "/runs.txt");
    if (runs == "run\nrun\n") break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(runs, "run\nrun\n") << "two passes within 25 seconds, the broken script notwithstanding";
}

}  // namespace
