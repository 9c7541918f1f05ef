#pragma once
// The shared state of the connected dashboard pages: five sharded maps keyed by
// the page's connection, and each page's Kafka client and consumer, guarded by
// `mutex`. Lock order: `mutex` first, then a shard lock; never the reverse.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "concurrentmap/concurrent_map.hpp"
#include "hub/connection.hpp"
#include "hub/rwlock.hpp"

namespace kafka {
class Connection;
}

namespace hub {

// Page states in `processing`.
inline constexpr int kIdle = 0;
inline constexpr int kEngineRunning = 1;
inline constexpr int kReplyReady = 2;

// A page's own Kafka cluster client and partition consumer.
struct ClientMaster {
  std::shared_ptr<kafka::Connection> Client;
  std::shared_ptr<kafka::Connection> Master;
};

template <class V>
using PageMap = concurrentmap::ConcurrentMapSock<ConnPtr, V>;
using TextList = std::vector<std::string>;

struct Hub {
  PageMap<bool> clients;
  PageMap<TextList> clientsinfo;      // request list (11 texts)
  PageMap<TextList> clientsinfodata;  // action list
  PageMap<std::string> broadcastjson;
  PageMap<int> processing;
  WriterPreferringRwLock mutex;
  std::map<ConnPtr, ClientMaster> mainclientmastermap;  // guarded by mutex
};

// The process-wide hub.
Hub& hub();

// How engines hand over a reply: under the write lock of `mutex`, the page's
// `broadcastjson` becomes the reply and its state "reply ready".
void store_reply(const ConnPtr& page, const std::string& reply);

// The pause of both dashboard loops between pages and between passes.
inline std::chrono::milliseconds kLoopPause{50};

}  // namespace hub
