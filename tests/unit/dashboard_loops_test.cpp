// The dashboard loops take turns on the same shards: each must still reach
// every page of a shard that holds several.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "hub/hub.hpp"
#include "hub/loops.hpp"

namespace {

using namespace std::chrono_literals;

// Fake connection that only counts send_text calls and never fails. The counter is atomic so it
// can be bumped and read from different threads.
class CountingPage : public hub::Connection {
 public:
  std::string send_text(const std::string&) override {
    ++sends;
    return {};
  }
  void close() override {}
  const std::string& client_address() const override { return address_; }
  std::atomic<int> sends{0};

 private:
  std::string address_ = "127.0.0.1:1";
};

// Sets the loop pause to zero so each pass runs without waiting, and makes 300 pages. TearDown
// takes every page out of the four hub tables and restores the pause, so later tests do not find
// these pages in the shared hub.
class DashboardLoops : public ::testing::Test {
 protected:
  static constexpr int kPages = 300;  // several pages share most shards
  static constexpr int kRounds = 16;

  void SetUp() override {
    saved_pause_ = hub::kLoopPause;
    hub::kLoopPause = 0ms;
    for (int i = 0; i < kPages; ++i) pages_.push_back(std::make_shared<CountingPage>());
  }
  void TearDown() override {
    hub::Hub& h = hub::hub();
    for (const auto& p : pages_) {
      h.clients.RemoveSock(p);
      h.clientsinfo.RemoveSock(p);
      h.processing.RemoveSock(p);
      h.broadcastjson.RemoveSock(p);
    }
    hub::kLoopPause = saved_pause_;
  }

  // Counts pages per shard, as clients.shard_of reports, and returns the biggest count. The first
  // test needs it to be at least 2, so a shard really holds several pages. It must also be at most
  // kRounds, so there are as many rounds as the pages of any one shard.
  std::size_t largest_shard() const {
    std::map<std::size_t, std::size_t> sizes;
    for (const auto& p : pages_) ++sizes[*hub::hub().clients.shard_of(p)];
    std::size_t largest = 0;
    for (const auto& [shard, size] : sizes) largest = std::max(largest, size);
    return largest;
  }

  std::vector<std::shared_ptr<CountingPage>> pages_;
  std::chrono::milliseconds saved_pause_{};
};

// Each round runs a polling pass and then a broadcast pass over the same shards. After all rounds,
// every page must have had at least one send_text call.
TEST_F(DashboardLoops, BroadcastReachesEveryPageWhileThePollingLoopWalksToo) {
  hub::Hub& h = hub::hub();
  for (const auto& p : pages_) {
    h.clients.SetSock(p, true);
    h.processing.SetSock(p, hub::kReplyReady);
    h.broadcastjson.SetSock(p, "{}");
  }
  ASSERT_GE(largest_shard(), 2u);
  ASSERT_LE(largest_shard(), static_cast<std::size_t>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    hub::polling_pass({});
    hub::broadcast_pass();
    // Sent pages get a new reply, so every round each shard offers all its pages.
    for (const auto& p : pages_) {
      // A page still at kReplyReady has not been sent to yet and keeps its pending reply
      // untouched.
      if (h.processing.GetSock(p) == hub::kIdle) {
        h.broadcastjson.UpdateKeySock(p, "{}");
        h.processing.UpdateKeySock(p, hub::kReplyReady);
      }
    }
  }
  int never_sent = 0;
  for (const auto& p : pages_) never_sent += p->sends == 0 ? 1 : 0;
  EXPECT_EQ(never_sent, 0);
}

// The order is reversed here: broadcast first, then polling with engines whose consumefromtopic
// records each page under a mutex. Pages start kIdle with an 11-entry TextList as client info, and
// every page must reach the engine.
TEST_F(DashboardLoops, PollingReachesEveryPageWhileTheBroadcastLoopWalksToo) {
  hub::Hub& h = hub::hub();
  std::mutex mutex;
  std::set<const hub::Connection*> polled;
  hub::Engines engines;
  engines.consumefromtopic = [&](hub::TextList, hub::ConnPtr page, std::string) {
    std::lock_guard lock(mutex);
    polled.insert(page.get());
  };
  for (const auto& p : pages_) {
    h.clients.SetSock(p, true);
    h.processing.SetSock(p, hub::kIdle);
    h.clientsinfo.SetSock(p, hub::TextList(11));
  }
  for (int round = 0; round < kRounds; ++round) {
    hub::broadcast_pass();
    hub::polling_pass(engines);
  }
  // The engines run as tasks of their own; give the last ones a moment.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Checks the set every 10 ms for up to 5 s and leaves early once all pages are recorded. The
  // lock is dropped before sleeping so engine tasks can still insert.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (polled.size() == pages_.size()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The final count is read under the lock because late engine tasks may still be running.
  std::lock_guard lock(mutex);
  EXPECT_EQ(polled.size(), pages_.size());
}

}  // namespace
