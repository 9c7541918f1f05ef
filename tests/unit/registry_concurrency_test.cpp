// One transaction per operation: concurrent callers behave as if run one after
// the other, and a process killed in the middle of a stream of writes leaves
// no half-written record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "registry_helpers.hpp"

namespace {

using namespace regtest;
using nlohmann::json;

// These are the key counts each creating operation writes. The 17 consumer keys match the full
// record listed in the consumer tests, so a schema change must update these numbers.
constexpr std::size_t kTopicKeys = 23;
constexpr std::size_t kConsumerKeys = 17;
constexpr std::size_t kGroupKeys = 12;

// Every record is whole: the keys its creating operation writes are all there.
void expect_whole_records(const std::string& db) {
  // Records are classified by bucket-name prefix, and any other bucket is not checked. A consumer
  // record must also store its own bucket name as Consumerid.
  for (const auto& [name, r] : dump(db)) {
    if (name.starts_with("TopicId-")) {
      EXPECT_EQ(r.size(), kTopicKeys) << name;
    } else if (name.starts_with("ConsumerId-")) {
      EXPECT_EQ(r.size(), kConsumerKeys) << name;
      EXPECT_EQ(r.at("Consumerid"), name);
    } else if (name.starts_with("GroupId-")) {
      EXPECT_EQ(r.size(), kGroupKeys) << name;
    }
  }
}

// Every thread spins until the shared flag is set, so all bodies start almost together and overlap
// as much as possible. The lambdas capture go and body by reference, which is valid because all
// threads are joined before return.
void run_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
}

// Twenty-four threads create the same topic (operation 51). Exactly one sees an empty error. Every
// other thread gets the stored producer identity as its error, and all of them get that identity
// as bytes.
TEST(RegistryConcurrency, SimultaneousCreatesOfOneTopicGiveOneProducerIdentity) {
  const std::string db = fresh_db();
  constexpr int kThreads = 24;
  std::vector<nolvadb::DbResult> results(kThreads);
  capture_stdout([&] {
    run_threads(kThreads, [&](int i) { results[i] = nolvadb::Opendb(db, "shared", 51, topic_fields("shared").dump()); });
  });
  const std::string producer = dump(db)["TopicId-shared"]["Producerid"];
  ASSERT_TRUE(producer.starts_with("ProducerId-KXQ-"));
  int created = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.bytes, producer);
    if (r.error.empty()) {
      ++created;
    } else {
      EXPECT_EQ(r.error, producer);
    }
  }
  EXPECT_EQ(created, 1);
  expect_whole_records(db);
}

// Twenty-four identical subscriptions (operation 5) must leave one consumer record, and every
// answer must name it.
TEST(RegistryConcurrency, SimultaneousSubscriptionsWithOneEmailAndTopicGiveOneRecord) {
  const std::string db = fresh_db();
  create_topic(db, "orders");
  constexpr int kThreads = 24;
  std::vector<std::string> answers(kThreads);
  capture_stdout([&] {
    run_threads(kThreads, [&](int i) {
      answers[i] = nolvadb::Opendb(db, "x", 5, subscribe_fields("orders", "same@x.test").dump()).bytes;
    });
  });
  auto consumers = buckets_with(db, "ConsumerId-");
  ASSERT_EQ(consumers.size(), 1u);
  const std::string expected = R"({"Consumerid":")" + consumers.begin()->first + R"(","Topic":"orders"})";
  for (const auto& a : answers) EXPECT_EQ(a, expected);
}

TEST(RegistryConcurrency, MixedOperationsFromManyThreadsLeaveAConsistentRegistry) {
  const std::string db = fresh_db();
  constexpr int kThreads = 16;
  constexpr int kRounds = 12;
  std::atomic<int> bad_listings{0};
  capture_stdout([&] {
    run_threads(kThreads, [&](int t) {
      for (int i = 0; i < kRounds; ++i) {
        const std::string topic = "topic-" + std::to_string(i % 4);
        nolvadb::Opendb(db, topic, 51, topic_fields(topic).dump());
        const std::string email = "user" + std::to_string(t) + "-" + std::to_string(i) + "@x.test";
        nolvadb::Opendb(db, "x", 5, subscribe_fields(topic, email).dump());
        // Rounds 0, 3, 6 and 9 each write a group, but the name depends only on the thread, so
        // each thread ends with one group bucket.
        if (i % 3 == 0) {
          const std::string group = "g" + std::to_string(t);
          nolvadb::Opendb(db, "GroupId-" + group, 19, group_fields(group, topic).dump());
        }
        // Listings while others write: always readable, always whole records.
        for (int code : {32, 321, 9, 83}) {
          std::string text = nolvadb::Opendb(db, "", code, "").bytes;
          // Listings 9 and 83 return text without their outer delimiters, so the test adds them
          // before parsing.
          if (code == 9) text = "{" + text + "}";
          if (code == 83) text = "{" + text + "]}";
          auto parsed = json::parse(text, nullptr, false);
          if (parsed.is_discarded()) ++bad_listings;
          if (code == 32 && !parsed.is_discarded()) {
            for (const auto& c : parsed["Consumers"]) {
              // A consumer listed with an empty Producerid means the listing saw a record between
              // its creation and its completion.
              if (c["Producerid"].get<std::string>().empty()) ++bad_listings;  // a half-written consumer
            }
          }
        }
        // Operations 11 and 14 alternate on the topic bucket. Only their side effects are checked:
        // four topics remain and every record stays whole.
        nolvadb::Opendb(db, "TopicId-" + topic, (t + i) % 2 == 0 ? 11 : 14, "");
        nolvadb::Opendb(db, "CLOUD_PASSWORD", 30, json{{"Key", "CLOUD_PASSWORD"}, {"Value", "pw"}}.dump());
      }
    });
  });
  EXPECT_EQ(bad_listings.load(), 0);
  EXPECT_EQ(buckets_with(db, "TopicId-").size(), 4u);
  // Each email is unique per thread and round, so there are 16 × 12 = 192 consumers.
  EXPECT_EQ(buckets_with(db, "ConsumerId-").size(), static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(buckets_with(db, "GroupId-").size(), static_cast<std::size_t>(kThreads));
  // Operation 8 must report 192, the number of subscriptions made, followed by ",0.0".
  EXPECT_EQ(bytes(db, "", 8), std::to_string(kThreads * kRounds) + ",0.0");
  EXPECT_EQ(bytes(db, "CLOUD_PASSWORD", 30), "pw");
  expect_whole_records(db);
  // Every consumer points at the producer of its topic.
  auto all = dump(db);
  for (const auto& [name, r] : all) {
    if (!name.starts_with("ConsumerId-")) continue;
    // Algotopic names the subscribed topic. The consumer's Producerid must equal that topic's
    // stored one, even though many threads create the same four topics at once.
    EXPECT_EQ(r.at("Producerid"), all["TopicId-" + r.at("Algotopic")]["Producerid"]) << name;
  }
}

// The child writes topics and subscriptions without end and reports each
// finished operation through a pipe; the parent kills it with SIGKILL.
[[noreturn]] void write_stream(const std::string& db, int report_fd) {
  // Sending the child's stdout to /dev/null stops registry log lines from mixing into the parent's
  // output.
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  // Topics cycle through 50 names and every round subscribes a new email, so each round adds
  // exactly one consumer, then reports with one byte.
  for (long i = 0;; ++i) {
    const std::string topic = "t" + std::to_string(i % 50);
    nolvadb::Opendb(db, topic, 51, topic_fields(topic).dump());
    nolvadb::Opendb(db, "x", 5, subscribe_fields(topic, "c" + std::to_string(i) + "@x.test").dump());
    if (i % 5 == 0) {
      const std::string group = "g" + std::to_string(i);
      nolvadb::Opendb(db, "GroupId-" + group, 19, group_fields(group, topic).dump());
    }
    char one = 1;
    // If the report byte cannot be written, the child exits with status 3 instead of looping on.
    if (::write(report_fd, &one, 1) != 1) ::_exit(3);
  }
}

TEST(RegistryCrashSafety, SigkillInTheMiddleOfWritesLeavesNoHalfRecord) {
  // Each value is the number of finished rounds the parent waits for before killing the child.
  const std::size_t kills[] = {5, 40, 120};  // acknowledged operations before the kill
  for (std::size_t acknowledged_before_kill : kills) {
    const std::string db = fresh_db("nolvadb-crash");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Flushing before fork stops buffered output from being printed by both processes.
    std::fflush(stdout);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // write_stream never returns, so the child never runs the rest of the test.
      write_stream(db, fds[1]);
    }
    ::close(fds[1]);
    std::size_t acknowledged = 0;
    char buf[64];
    // One read may return several report bytes, and each byte counts as one finished round.
    while (acknowledged < acknowledged_before_kill) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      acknowledged += static_cast<std::size_t>(n);
    }
    // Let it get into the next writes, then kill it without warning.
    std::this_thread::sleep_for(std::chrono::microseconds(700 * (acknowledged_before_kill % 7)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Bytes already in the pipe when the kill landed are counted too, so acknowledged covers every
    // round the child finished.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) acknowledged += static_cast<std::size_t>(n);
    ::close(fds[0]);

    // The file opens in this process and holds only whole records, at least
    // one subscription for every round that the child reported finished.
    const std::size_t consumers = buckets_with(db, "ConsumerId-").size();
    // Each acknowledged round committed its subscription, and the round cut off by the kill may
    // add one more, hence at least rather than equal.
    EXPECT_GE(consumers, acknowledged);
    expect_whole_records(db);
    auto l32 = json::parse(bytes(db, "", 32), nullptr, false);
    ASSERT_FALSE(l32.is_discarded());
    // Listing 32 must show every consumer bucket present in the file.
    EXPECT_EQ(l32["Consumers"].size(), consumers);
    // And it takes new writes.
    EXPECT_TRUE(create_topic(db, "after-crash").starts_with("ProducerId-"));
  }
}

}  // namespace
