// strandix-mock-kafka: a Kafka cluster on loopback for tests and the demo.
//
//   strandix-mock-kafka [--brokers N] [--topic NAME:PARTITIONS]... [--sample-data]
//
// Prints the bootstrap server list as the first line of standard output, then
// runs until SIGINT or SIGTERM. Topics not named on the command line are
// created on first use (metadata or produce). With --sample-data a small JSON
// reading is produced to every named topic once a second.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/cptr.hpp"
#include "common/json_text.hpp"

namespace {

using KafkaPtr = common::CPtr<rd_kafka_t, rd_kafka_destroy>;
using MockPtr = common::CPtr<rd_kafka_mock_cluster_t, rd_kafka_mock_cluster_destroy>;
using ConfPtr = common::CPtr<rd_kafka_conf_t, rd_kafka_conf_destroy>;

// A topic cannot have more replicas than brokers, so replication is the broker count capped at
// this value.
constexpr int kMaxReplication = 3;
// This bounds how long shutdown waits for queued sample records, in milliseconds.
constexpr int kFlushOnExitMs = 2000;

struct TopicSpec {
  std::string name;
  int partitions = 1;
};

struct Options {
  int brokers = 1;
  std::vector<TopicSpec> topics;
  bool sample_data = false;
};

void usage() {
  std::fputs("usage: strandix-mock-kafka [--brokers N] [--topic NAME:PARTITIONS]... [--sample-data]\n", stderr);
}

// The whole text must be digits and the value above zero. "3x", "" and "0" are rejected, and so is
// a value too large for int.
bool parse_positive(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// Any unknown argument, or a flag with no value after it, returns false, and main then prints the
// usage text.
bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--sample-data") {
      options.sample_data = true;
    } else if (arg == "--brokers" && i + 1 < argc) {
      if (!parse_positive(argv[++i], options.brokers)) return false;
    } else if (arg == "--topic" && i + 1 < argc) {
      const std::string_view spec = argv[++i];
      // Splitting at the last colon lets a name contain colons: "a:b:4" gives topic "a:b" with 4
      // partitions. Without a colon the whole spec is the name and there is 1 partition.
      const auto colon = spec.rfind(':');
      TopicSpec topic;
      topic.name = std::string(spec.substr(0, colon));
      if (colon != std::string_view::npos && !parse_positive(spec.substr(colon + 1), topic.partitions)) return false;
      if (topic.name.empty()) return false;
      options.topics.push_back(std::move(topic));
    } else {
      return false;
    }
  }
  return true;
}

// Discarding librdkafka's log lines keeps its own output out of the program's streams.
void quiet_log(const rd_kafka_t*, int, const char*, const char*) {}

// With a null bootstrap no brokers are configured. That handle serves only to own the mock
// cluster.
KafkaPtr new_producer(const char* bootstrap, std::string& error) {
  ConfPtr conf(rd_kafka_conf_new());
  rd_kafka_conf_set_log_cb(conf.get(), quiet_log);
  char errstr[512];
  if (bootstrap != nullptr &&
      rd_kafka_conf_set(conf.get(), "bootstrap.servers", bootstrap, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
    error = errstr;
    return nullptr;
  }
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf.get(), errstr, sizeof errstr);
  if (rk == nullptr) {
    error = errstr;
    return nullptr;
  }
  (void)conf.release();
  return KafkaPtr(rk);
}

// The time is UTC to whole seconds, marked with Z.
std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// One reading per sensor and topic; the temperature drifts slowly so dashboards move.
std::string sample_record(int sensor, long tick) {
  // The value swings between 19.5 and 23.5. Each sensor is shifted by 7 ticks: sensor 1 at tick 0
  // gives 21.5 + 2·sin(0.7) ≈ 22.8.
  const double temperature = 21.5 + 2.0 * std::sin(static_cast<double>(tick + sensor * 7) / 10.0);
  common::JsonWriter w;
  // raw writes the one-decimal number unquoted.
  w.begin_object()
      .key("sensor").string("s" + std::to_string(sensor))
      .key("temperature").raw(fmt::format("{:.1f}", temperature))
      .key("ts").string(utc_timestamp())
      .end_object();
  return w.take();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    usage();
    return 2;
  }

  // Signals are taken synchronously by the main loop; block them before
  // librdkafka starts its threads so that those inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  KafkaPtr owner = new_producer(nullptr, error);
  if (!owner) {
    std::fprintf(stderr, "strandix-mock-kafka: %s\n", error.c_str());
    return 1;
  }
  MockPtr cluster(rd_kafka_mock_cluster_new(owner.get(), options.brokers));
  if (!cluster) {
    std::fputs("strandix-mock-kafka: cannot start the mock cluster\n", stderr);
    return 1;
  }
  const int replication = std::min(options.brokers, kMaxReplication);
  for (const auto& topic : options.topics) {
    // Any failed topic stops the program before the bootstrap line is printed.
    const auto err = rd_kafka_mock_topic_create(cluster.get(), topic.name.c_str(), topic.partitions, replication);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      std::fprintf(stderr, "strandix-mock-kafka: topic %s: %s\n", topic.name.c_str(), rd_kafka_err2str(err));
      return 1;
    }
  }

  const char* bootstrap = rd_kafka_mock_cluster_bootstraps(cluster.get());
  std::printf("%s\n", bootstrap);
  // Flushing at once lets a parent reading through a pipe get the first line without waiting for
  // the buffer to fill.
  std::fflush(stdout);

  KafkaPtr sampler;
  // Samples go only to named topics, and a failed sampler leaves the cluster running without data.
  if (options.sample_data && !options.topics.empty()) {
    sampler = new_producer(bootstrap, error);
    if (!sampler) std::fprintf(stderr, "strandix-mock-kafka: no sample data: %s\n", error.c_str());
  }

  const timespec one_second{1, 0};
  long tick = 0;
  while (true) {
    // Because the signals are blocked, they stay pending until taken here. A timeout returns
    // without a signal, which paces the loop at one tick per second.
    const int sig = sigtimedwait(&stop_signals, nullptr, &one_second);
    if (sig == SIGINT || sig == SIGTERM) break;
    if (!sampler) continue;
    ++tick;
    // Sensor numbers restart at 1 each tick, so each topic always carries the same sensor.
    int sensor = 1;
    for (const auto& topic : options.topics) {
      const std::string value = sample_record(sensor++, tick);
      // The copy flag is needed because value is destroyed at the end of each iteration, before
      // delivery.
      rd_kafka_producev(sampler.get(), RD_KAFKA_V_TOPIC(topic.name.c_str()),
                        RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
                        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
    }
    // A zero timeout serves delivery callbacks without blocking the loop.
    rd_kafka_poll(sampler.get(), 0);
  }

  // The sampler is flushed and destroyed while the cluster it sends to still exists. The cluster
  // then goes before the handle it was created on.
  if (sampler) {
    rd_kafka_flush(sampler.get(), kFlushOnExitMs);
    sampler.reset();
  }
  cluster.reset();
  owner.reset();
  return 0;
}
