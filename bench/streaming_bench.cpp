// Streaming benchmark against the mock cluster tool:
//  1. one consumefromtopic poll (roll-back 50) of an 8-partition topic holding
//     10,000 records per partition, next to kcat reading the same last 52
//     records of every partition (one kcat run per partition, one after another);
//  2. one poll of an empty 8-partition topic;
//  3. the server's resident memory with 50 connected pages.
//
//   bench_streaming [RUNS] [PAGES]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/settings.hpp"
#include "hub/hub.hpp"
#include "kafka/security.hpp"
#include "kafka/shared.hpp"
#include "kafkaconsumer/kafkaconsumer.hpp"
#include "streaming/engines.hpp"
#include "streaming/single_topic.hpp"
#include "support/kafka_seed.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"
#include "support/strandix_server.hpp"
#include "support/ws_client.hpp"

// Passed to posix_spawnp so each kcat run inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPartitions = 8;
constexpr int kRecordsPerPartition = 10'000;
constexpr int kRollback = 50;
// 52 per partition is the window kcat reads with -o -52; eight partitions make 416 expected
// records per run.
constexpr int kWindow = kRollback + 2;  // records per partition in one poll

// A hub connection with no socket: sends return empty text and close does nothing. The engine's
// output is observed only through the hub's broadcastjson entry for the page.
class BenchPage : public hub::Connection {
 public:
  std::string send_text(const std::string&) override { return {}; }
  void close() override {}
  const std::string& client_address() const override { return address_; }

 private:
  std::string address_ = "127.0.0.1:1";
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double min, median, max;
};
// Takes the vector by value and sorts the copy; the median is index size/2. It needs at least one
// value, which runs ≥ 1 ensures.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Each search restarts one character after the last match, so overlapping matches count; for
  // example "aa" in "aaa" counts 2.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One poll of the single-topic engine; returns the number of records in the reply.
std::size_t poll(const hub::ConnPtr& page, const std::string& topic) {
  // The page's processing state is set to kEngineRunning before every poll, matching its
  // registration in main.
  hub::hub().processing.UpdateKeySock(page, hub::kEngineRunning);
  streaming::consumefromtopic({topic, "", "na", "bench", "notsecure", "127.0.0.1:1", "-1", std::to_string(kPartitions),
                               std::to_string(kRollback), "", ""},
                              page, "");
  // The reply is read back from the page's broadcastjson entry, and records are counted as
  // occurrences of the "Consumerid": key. A missing entry counts as zero.
  return count_of(hub::hub().broadcastjson.GetSock(page).value_or(""), "\"Consumerid\":");
}

// Runs kcat for one partition; returns the number of records it printed.
// `extra` adds librdkafka properties ("-X key=value").
std::size_t kcat_partition(const std::string& bootstrap, const std::string& topic, int partition,
                           const std::string& out_path, const std::vector<std::string>& extra) {
  const std::string p = std::to_string(partition);
  // -o -52 starts 52 records before the end of the partition, -e exits at its end, and -q keeps
  // kcat's own messages out of the output.
  std::vector<std::string> args = {"kcat", "-C", "-q", "-b", bootstrap, "-t", topic, "-p", p, "-o", "-52", "-e"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // kcat's output file is truncated on each spawn, so the count covers only this partition; its
  // standard error is discarded.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "kcat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn counts as zero records and nothing is waited for.
  if (rc != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  // One printed record per line, so records are counted as newlines in the output file.
  return count_of(testsupport::read_file(out_path), "\n");
}

// Reads the VmRSS line of /proc/<pid>/status. stol skips the spaces after the label and stops at
// the unit, giving KiB. Returns -1 when the line is absent.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // runs is at least 1 for the stats; pages = 0 skips the server measurement entirely.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int pages = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
  ::signal(SIGPIPE, SIG_IGN);

  // Two topics of eight partitions each; bench8 is filled below and empty8 stays empty.
  testsupport::MockKafka mock({.topics = {"bench8:8", "empty8:8"}});
  const std::string bootstrap = mock.bootstrap();
  for (int p = 0; p < kPartitions; ++p) {
    testsupport::produce_records(bootstrap, "bench8", p, testsupport::numbered_records(kRecordsPerPartition));
  }
  std::printf("mock cluster %s: bench8 8 x %d records, empty8 8 partitions\n", bootstrap.c_str(),
              kRecordsPerPartition);

  // The engine in this process, on a page registered as a session would.
  settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = bootstrap;
  // Settings and the plain client configuration are set before the page is registered and polled,
  // so the engine running in this process finds them.
  settings::WRITETONOLVADB = "0";
  settings::publish_strandix_address("127.0.0.1", 8000);
  kafka::ClientSettings client_settings;
  client_settings.onprem = "1";
  kafka::kafkaconfig0 = std::make_shared<kafka::Config>(kafka::plan_kafka_config(client_settings, 0, {}).properties);
  hub::ConnPtr page = std::make_shared<BenchPage>();
  hub::hub().clients.SetSock(page, true);
  hub::hub().processing.SetSock(page, hub::kEngineRunning);
  hub::hub().broadcastjson.SetSock(page, "");
  {
    // The client master is opened before the hub mutex is taken, and only the map insertion runs
    // under the lock.
    const hub::ClientMaster master = streaming::session_services().open_client_master(false);
    std::unique_lock lock(hub::hub().mutex);
    hub::hub().mainclientmastermap[page] = master;
  }

  // The engine's console lines go to a file while it is measured.
  std::fflush(stdout);
  // stdout is flushed before dup2 so earlier lines are not written into the engine log. The saved
  // console descriptor lets it be restored after the polls.
  const int console = dup(STDOUT_FILENO);
  const std::string log_path = testsupport::make_temp_dir("bench-streaming") + "/engine.log";
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(log_fd, STDOUT_FILENO);
  (void)poll(page, "bench8");  // warm-up: connections and metadata
  std::vector<double> poll_ms, empty_ms;
  std::size_t poll_records = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    // poll_records keeps the last run's count.
    poll_records = poll(page, "bench8");
    poll_ms.push_back(ms_since(start));
  }
  std::size_t empty_records = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    empty_records = poll(page, "empty8");
    empty_ms.push_back(ms_since(start));
  }
  std::fflush(stdout);
  // Flushed again so the engine's buffered lines land in the log before descriptor 1 returns to
  // the console.
  dup2(console, STDOUT_FILENO);
  ::close(log_fd);

  // kcat as it comes, and with the broker wait the page consumers use.
  const std::string kcat_out = testsupport::make_temp_dir("bench-kcat") + "/out";
  // Each run spawns kcat for partitions 0 to 7 one after another. records is reset per run, so it
  // ends as the last run's total.
  const auto time_kcat = [&](const std::vector<std::string>& extra, std::size_t& records) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      records = 0;
      const auto start = Clock::now();
      for (int p = 0; p < kPartitions; ++p) records += kcat_partition(bootstrap, "bench8", p, kcat_out, extra);
      ms.push_back(ms_since(start));
    }
    return stats(ms);
  };
  std::size_t kcat_records = 0, kcat_short_records = 0;
  const Stats kcat_s = time_kcat({}, kcat_records);
  // The second series adds librdkafka's fetch.wait.max.ms with the value the page consumers use.
  const Stats kcat_short_s =
      time_kcat({"-X", "fetch.wait.max.ms=" + std::string(kafkaconsumer::kPageFetchWaitMs)}, kcat_short_records);

  const Stats poll_s = stats(poll_ms), empty_s = stats(empty_ms);
  std::printf("\n%-44s %9s %9s %9s %8s\n", "", "min ms", "median ms", "max ms", "records");
  std::printf("%-44s %9.1f %9.1f %9.1f %8zu\n", "consumefromtopic poll, bench8, roll-back 50", poll_s.min,
              poll_s.median, poll_s.max, poll_records);
  std::printf("%-44s %9.1f %9.1f %9.1f %8zu\n", "kcat -o -52 -e, 8 partitions one by one", kcat_s.min,
              kcat_s.median, kcat_s.max, kcat_records);
  std::printf("%-44s %9.1f %9.1f %9.1f %8zu\n", "kcat as above, -X fetch.wait.max.ms=10", kcat_short_s.min,
              kcat_short_s.median, kcat_short_s.max, kcat_short_records);
  std::printf("%-44s %9.1f %9.1f %9.1f %8zu\n", "consumefromtopic poll, empty8", empty_s.min, empty_s.median,
              empty_s.max, empty_records);
  // Ratios of medians: above 1 means the engine poll took longer than reading the same windows
  // with kcat.
  std::printf("poll / kcat (medians): %.3f, with the short broker wait %.3f; expected records per run: %d\n",
              poll_s.median / kcat_s.median, poll_s.median / kcat_short_s.median, kPartitions * kWindow);

  if (pages == 0) return 0;
  // Resident memory of the real server with connected pages.
  const std::string workdir = testsupport::make_temp_dir("bench-server");
  testsupport::StrandixServer::Options options;
  options.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + bootstrap + "\nKAFKA_ROOT=" + workdir +
                     "\nONPREM=1\nNOLVADEBUG=0\nMAXSTRANDIXCONNECTIONS=100\nWRITETONOLVADB=0\n";
  options.workdir = workdir;
  testsupport::StrandixServer server(options);
  // Two seconds of settling before the idle resident size is read.
  std::this_thread::sleep_for(2s);
  const long idle_kib = resident_kib(server.process().pid());
  std::vector<std::unique_ptr<testsupport::WsClient>> clients;
  for (int i = 0; i < pages; ++i) {
    clients.push_back(std::make_unique<testsupport::WsClient>(server.port()));
    // Each page asks for bench8 from the end with a roll-back of 50, the same window the
    // in-process poll reads.
    clients.back()->send_text(R"({"Topic":"bench8","Offset":"-1","RollbackOffset":"50"})");
  }
  int served = 0;
  long peak_kib = idle_kib;
  const auto deadline = Clock::now() + 120s;
  std::vector<bool> got(clients.size(), false);
  // Each sweep gives every unserved page a 20 ms read, then samples resident memory for the peak.
  // The loop stops when all pages are served or after 120 s.
  while (served < pages && Clock::now() < deadline) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!got[i] && clients[i]->read(20ms)) {
        got[i] = true;
        ++served;
      }
    }
    peak_kib = std::max(peak_kib, resident_kib(server.process().pid()));
  }
  const long served_kib = resident_kib(server.process().pid());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (!got[i]) std::printf("page %zu: no frame (%s)\n", i, clients[i]->end_reason().c_str());
  }
  std::printf("\nserver resident memory: idle %.1f MiB; %d pages connected, %d served a frame: %.1f MiB "
              "(peak seen %.1f MiB); %.2f MiB per page above idle\n",
              idle_kib / 1024.0, pages, served, served_kib / 1024.0, peak_kib / 1024.0,
              (served_kib - idle_kib) / 1024.0 / pages);
  // The server's captured console text is kept in the work folder and its path is printed.
  testsupport::write_file(workdir + "/server.log", server.process().stdout_text());
  std::printf("server console: %s/server.log\n", workdir.c_str());
  for (auto& c : clients) c->close();
  return 0;
}
