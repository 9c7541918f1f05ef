/*
 * Runs the two dashboard loops on detached threads. A polling pass visits one page per shard. If
 * that page is idle, the pass starts its queued action; if it also has a request, the pass starts
 * an engine and marks the page running. A broadcast pass sends each reply marked ready, sets the
 * page idle again and drops pages whose send fails. Each pass holds `mutex` shared for its whole
 * walk, so store_reply's exclusive lock takes effect only between passes.
 */
#include "hub/loops.hpp"

#include <array>
#include <mutex>
#include <thread>

#include "common/json_text.hpp"
#include "logging/log.hpp"

namespace hub {
namespace {

// Each loop walks the shards with turns of its own, so that every page of a
// shard is reached whatever the other loop does.
using ShardTurns = std::array<std::size_t, concurrentmap::SHARD_COUNT>;
// Each array is read and advanced only by its own loop's single thread.
ShardTurns polling_turns{};
ShardTurns broadcast_turns{};

// Engines and actions run as tasks of their own.
template <class F>
void start_task(F&& f) {
  std::thread(std::forward<F>(f)).detach();
}

void start_engine(const Engines& engines, TextList request, const ConnPtr& page) {
  // An 11-text request with text 9 set goes to the group consumer. Otherwise, an 11-text request
  // whose text 1 is "generic" goes to the stream engine, and anything else goes to
  // consumefromtopic with an empty third argument.
  if (request.size() == 11 && !request[9].empty()) {
    if (engines.consumergroupconsumefromtopic)
      start_task([f = engines.consumergroupconsumefromtopic, request = std::move(request), page] { f(request, page); });
  } else if (request.size() == 11 && request[1] == "generic") {
    if (engines.consumetopicstream)
      start_task([f = engines.consumetopicstream, request = std::move(request), page] { f(request, page); });
  } else if (engines.consumefromtopic) {
    start_task([f = engines.consumefromtopic, request = std::move(request), page] { f(request, page, ""); });
  }
}

}  // namespace

void polling_pass(const Engines& engines) {
  Hub& h = hub();
  {
    std::shared_lock pass(h.mutex);
    for (std::size_t i = 0; i < concurrentmap::SHARD_COUNT; ++i) {
      const auto page = h.clients.GetKeySock(i, polling_turns[i]++);
      if (!page) continue;
      auto request = h.clientsinfo.GetSock(*page);
      auto actions = h.clientsinfodata.GetSock(*page);
      const auto state = h.processing.GetSock(*page);
      if (actions && state == kIdle) {
        // The list is removed before its task starts, so each action list runs once; while an
        // engine runs, the actions wait in the map.
        h.clientsinfodata.RemoveSock(*page);
        if (engines.doAction) start_task([f = engines.doAction, a = std::move(*actions), p = *page] { f(a, p); });
      }
      if (request) {
        // The request stays in clientsinfo, so once the page is idle again a later pass starts its
        // engine again.
        if (state == kIdle) {
          h.processing.UpdateKeySock(*page, kEngineRunning);
          start_engine(engines, std::move(*request), *page);
        }
        std::this_thread::sleep_for(kLoopPause);
      }
    }
  }
  // Sleeping after the shared lock is released gives store_reply and other writers their chance.
  std::this_thread::sleep_for(kLoopPause);
}

void broadcast_pass() {
  Hub& h = hub();
  {
    std::shared_lock pass(h.mutex);
    for (std::size_t i = 0; i < concurrentmap::SHARD_COUNT; ++i) {
      if (const auto page = h.clients.GetKeySock(i, broadcast_turns[i]++)) {
        const auto reply = h.broadcastjson.GetSock(*page);
        if (h.processing.GetSock(*page) == kReplyReady && reply) {
          // The frame carries the reply as one JSON string.
          const std::string error = (*page)->send_text(common::json_quote(*reply));
          if (!error.empty()) {
            logging::warn("sendMessages " + error);
            (*page)->close();
            // A failed page is closed and removed from three maps; its processing entry is set to
            // idle rather than removed.
            h.clients.RemoveSock(*page);
            h.clientsinfo.RemoveSock(*page);
            h.broadcastjson.RemoveSock(*page);
            h.processing.UpdateKeySock(*page, kIdle);
          } else {
            logging::info("sendMessages Messages sent to web clients");
            // Clearing the reply and returning to idle lets the polling loop start the next engine
            // run.
            h.broadcastjson.UpdateKeySock(*page, "");
            h.processing.UpdateKeySock(*page, kIdle);
          }
        }
      }
      std::this_thread::sleep_for(kLoopPause);
    }
  }
  std::this_thread::sleep_for(kLoopPause);
}

void start_dashboard_loops(Engines engines) {
  std::thread([engines] {
    logging::info("handleMessages Starting message polling with Kafka");
    while (true) polling_pass(engines);
  }).detach();
  std::thread([] {
    while (true) broadcast_pass();
  }).detach();
}

}  // namespace hub
