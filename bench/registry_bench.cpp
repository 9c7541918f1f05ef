// Registry benchmark: create-topic (operation 51) rate with durable commits,
// and the time of the listings 9 and 32 over 10,000 consumers and 1,000 topics.
//
//   registry_bench [folder] [topics] [consumers] [listing runs]
//
// The registry file is made in a fresh folder under `folder` (default: the
// system's temporary folder; give a folder on the disk you want to measure).
// Console lines of the registry go to /dev/null while it runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "nolvadb/nolvadb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Set by main with dup before standard output is pointed at /dev/null, so report() still reaches
// the console while the registry's own console lines are discarded.
int g_report_fd = -1;  // the real standard output

// Writes with a single write call to the saved descriptor rather than through stdio, so the line
// bypasses the redirected standard output; a failed write is only noted through perror on standard
// error.
void report(const std::string& line) {
  std::string text = line + "\n";
  if (::write(g_report_fd, text.data(), text.size()) < 0) std::perror("write");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the process in milliseconds: unlike the wall clock, it does not
// grow when other programs share the cores.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // Seconds scaled to milliseconds plus nanoseconds divided by a million; for example 2 s and
  // 500,000,000 ns give 2500 ms.
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Builds one create-topic record. ordered_json keeps the members in the listed order when dumped.
// Only every tenth topic (i % 10 == 0) carries a token; the others get an empty one. Company names
// cycle over 97 values and broker hosts over 5, so many topics share them.
std::string topic_payload(const std::string& topic, int i) {
  nlohmann::ordered_json j = {
      {"Tavroalgokey", "key-" + std::to_string(i)}, {"Tavrotoken", i % 10 == 0 ? "token-" + std::to_string(i) : ""},
      {"Companyname", "Company " + std::to_string(i % 97)}, {"Brokerhost", "kafka-" + std::to_string(i % 5)},
      {"Brokerport", 9092}, {"Created", "2026-01-05T10:00:00+01:00"}, {"Contactname", "Contact " + std::to_string(i)},
      {"Contactemail", "owner" + std::to_string(i) + "@example.test"}, {"Location", "Oslo"},
      {"Description", "benchmark topic " + std::to_string(i)}, {"Algotopic", topic}, {"Replicationfactor", 3},
      {"Partitions", 6}, {"Tavroalgoserver", ""}, {"Tavromicroservice", ""}, {"Tavroport", 0},
      {"Dependentvariable", "y"}, {"Independentvariables", "x1,x2,x3"}};
  return j.dump();
}

// Builds one subscribe record for a consumer of `topic`. Reader company names cycle over 211
// values; the group and producer members are sent empty.
std::string consumer_payload(const std::string& topic, int i) {
  nlohmann::ordered_json j = {
      {"Brokerhost", "kafka-1"}, {"Brokerport", 9092}, {"Created", "2026-01-06T09:00:00+01:00"},
      {"Companyname", "Reader " + std::to_string(i % 211)}, {"Contactname", "Reader " + std::to_string(i)},
      {"Contactemail", "reader" + std::to_string(i) + "@example.test"}, {"Location", "Bergen"},
      {"Description", "benchmark consumer " + std::to_string(i)}, {"Algotopic", topic}, {"Groupid", ""},
      {"Grouptopic", ""}, {"Producerid", ""}};
  return j.dump();
}

struct Stats {
  double min, median, max;
  double cpu_median;
};

// Runs f `runs` times, timing each run by wall clock and by process CPU time. runs must be at
// least 1 because front() and the index are read afterwards.
Stats time_runs(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    const double cpu_start = cpu_ms();
    f();
    t.push_back(ms_since(start));
    cpu.push_back(cpu_ms() - cpu_start);
  }
  std::sort(t.begin(), t.end());
  std::sort(cpu.begin(), cpu.end());
  // Both lists are sorted, and index size/2 is taken as the median: 15 runs give index 7, and 4
  // runs give index 2 (the upper middle). The CPU median is sorted on its own, so it may come from
  // a different run than the wall median.
  return {t.front(), t[t.size() / 2], t.back(), cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Arguments are positional; atoi turns non-numeric text into 0.
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int topics = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int consumers = argc > 3 ? std::atoi(argv[3]) : 10000;
  // Clamped to at least 1 because time_runs needs one run.
  const int listing_runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 15;

  // mkdtemp replaces the trailing XXXXXX in place inside the string's buffer, so afterwards
  // dir_template names the folder it created.
  std::string dir_template = (base / "registry-bench-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string db = dir + "/nolva.db";

  // The order matters: the real standard output is duplicated first, and only then is descriptor 1
  // replaced by /dev/null.
  g_report_fd = ::dup(STDOUT_FILENO);
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  if (::chdir(dir.c_str()) != 0) return 1;  // settings (nolva.env) are read from here

  report("registry benchmark in " + dir + " (durable commits: every operation syncs before it returns)");

  // The disk's own sync time bounds the commit rate (a commit syncs twice).
  {
    // Two hundred rounds each rewrite the same 4 KiB at offset 0 and fdatasync it. The loop stops
    // at the first failing call, yet the printed average still divides by 200.
    const std::string probe = dir + "/sync-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char page[4096] = {};
    auto s = Clock::now();
    const int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
      if (::pwrite(fd, page, sizeof page, 0) < 0 || ::fdatasync(fd) != 0) break;
    }
    report("disk: 4 KiB write + fdatasync = " + std::to_string(ms_since(s) / rounds) + " ms");
    ::close(fd);
    ::unlink(probe.c_str());
  }

  // 1. create-topic, one thread.
  auto start = Clock::now();
  double cpu_start = cpu_ms();
  // Each topic is a separate Opendb call on the registry file. An empty reply or a non-empty error
  // ends the program with status 1, so later steps never run on a partial registry.
  for (int i = 0; i < topics; ++i) {
    const std::string topic = "bench.topic." + std::to_string(i);
    auto r = nolvadb::Opendb(db, topic, 51, topic_payload(topic, i));
    if (r.bytes.empty() || !r.error.empty()) {
      report("create-topic failed for " + topic);
      return 1;
    }
  }
  double ms = ms_since(start);
  // Rate is topics divided by seconds; for example 1000 topics in 2500 ms is 400 ops/s.
  report("op 51 create-topic, 1 thread:  " + std::to_string(topics) + " topics in " + std::to_string(ms) +
         " ms = " + std::to_string(topics / (ms / 1000.0)) + " ops/s (CPU " +
         std::to_string((cpu_ms() - cpu_start) / topics) + " ms per operation)");

  // 2. create-topic, 4 threads on a second file (commits are serialised by the store).
  {
    // A separate file keeps the threaded topics out of the registry that the consumer and listing
    // steps use.
    const std::string db_mt = dir + "/nolva-mt.db";
    const int per_thread = 250;
    std::vector<std::thread> threads;
    auto s = Clock::now();
    for (int t = 0; t < 4; ++t) {
      // t is captured by value so each thread names its topics "bench.mt.<t>.<i>", distinct from
      // the other threads' names.
      threads.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) {
          const std::string topic = "bench.mt." + std::to_string(t) + "." + std::to_string(i);
          nolvadb::Opendb(db_mt, topic, 51, topic_payload(topic, i));
        }
      });
    }
    for (auto& th : threads) th.join();
    double m = ms_since(s);
    report("op 51 create-topic, 4 threads: " + std::to_string(4 * per_thread) + " topics in " + std::to_string(m) +
           " ms = " + std::to_string(4 * per_thread / (m / 1000.0)) + " ops/s");
  }

  // 3. 10,000 consumers through subscribe-consumer (operation 5).
  start = Clock::now();
  double last_batch_ms = 0;
  auto batch_start = Clock::now();
  for (int i = 0; i < consumers; ++i) {
    // Consumer i reads topic i % topics, so 10,000 consumers over 1,000 topics give ten per topic.
    // topics must be at least 1 here.
    const std::string topic = "bench.topic." + std::to_string(i % topics);
    auto r = nolvadb::Opendb(db, "bench", 5, consumer_payload(topic, i));
    // A subscribe counts as done only when its reply contains the text Consumerid.
    if (r.bytes.find("Consumerid") == std::string::npos) {
      report("subscribe failed: " + r.bytes);
      return 1;
    }
    // After every 1,000th consumer (i = 999, 1999, …) the batch time is stored and the batch clock
    // restarted. last_batch_ms therefore ends as the time of the last full thousand, and stays 0
    // when fewer than 1,000 are made.
    if (i % 1000 == 999) {
      last_batch_ms = ms_since(batch_start);
      batch_start = Clock::now();
    }
  }
  ms = ms_since(start);
  report("op 5 subscribe-consumer: " + std::to_string(consumers) + " consumers in " + std::to_string(ms) +
         " ms; the last 1,000 took " + std::to_string(last_batch_ms) + " ms (" +
         std::to_string(last_batch_ms / 1000.0) + " ms each)");

  // 4. Listings over the registry of `topics` topics and `consumers` consumers.
  report("listings:");
  std::size_t size9 = 0, size32 = 0;
  // Only listings 9 and 32 record their reply size; the size left is that of the last run.
  Stats s9 = time_runs(listing_runs, [&] { size9 = nolvadb::Opendb(db, "", 9, "").bytes.size(); });
  Stats s32 = time_runs(listing_runs, [&] { size32 = nolvadb::Opendb(db, "", 32, "").bytes.size(); });
  Stats s321 = time_runs(listing_runs, [&] { nolvadb::Opendb(db, "", 321, ""); });
  Stats s8 = time_runs(listing_runs, [&] { nolvadb::Opendb(db, "", 8, ""); });
  Stats s83 = time_runs(listing_runs, [&] { nolvadb::Opendb(db, "", 83, ""); });
  auto line = [](const char* name, const Stats& s) {
    return std::string(name) + " min " + std::to_string(s.min) + " ms, median " + std::to_string(s.median) +
           " ms, max " + std::to_string(s.max) + " ms, CPU median " + std::to_string(s.cpu_median) + " ms";
  };
  report(line("op 9   list-consumer-producer-details:", s9) + " (" + std::to_string(size9) + " bytes)");
  report(line("op 32  list-active-consumers:         ", s32) + " (" + std::to_string(size32) + " bytes)");
  report(line("op 321 list-active-producers:         ", s321));
  report(line("op 8   count-active-consumers:        ", s8));
  report(line("op 83  list-group-details:            ", s83));

  // Integer division rounds the size down to whole KiB.
  report("registry file size: " + std::to_string(fs::file_size(db) / 1024) + " KiB");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(dir, ec);
  return 0;
}
