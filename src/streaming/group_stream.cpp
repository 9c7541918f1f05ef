/*
 * Serves one poll of a consumer-group page. consumergroupconsumefromtopic checks the browser
 * fields, the TLS settings and the registry, and for each topic prepares rolled-back start offsets
 * with setupgroupoffsetcalls. groupreader then joins the group for the session time. Its rebalance
 * callback places every assigned partition at the GroupSession's start, and each delivered record
 * is appended as an envelope. Nothing is committed. The session length and the registry are
 * process-wide and may be replaced while polls run.
 */
#include "streaming/group_stream.hpp"

#include <fmt/format.h>
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "common/cptr.hpp"
#include "kafka/shared.hpp"
#include "kafkaconsumer/envelope.hpp"
#include "logging/log.hpp"
#include "nolvadb/nolvadb.hpp"
#include "streaming/replies.hpp"
#include "streaming/single_topic.hpp"

namespace streaming {
namespace {

using KafkaPtr = common::CPtr<rd_kafka_t, rd_kafka_destroy>;
using MessagePtr = common::CPtr<rd_kafka_message_t, rd_kafka_message_destroy>;
using PartitionListPtr = common::CPtr<rd_kafka_topic_partition_list_t, rd_kafka_topic_partition_list_destroy>;

// How long one wait for a group record may take; it bounds how late the
// session's end is noticed.
constexpr std::chrono::milliseconds kPollSlice{100};

// Atomic so that set_group_session_time and running polls can touch it without a lock.
std::atomic<long long> group_session_ms{kGroupSessionTime.count()};

// Guards only `registry`; readers take a copy through current_registry.
std::mutex registry_mutex;
// The registry file by default; tests substitute their own answers.
GroupRegistry registry{
    [](const std::string& groupid) { return nolvadb::Opendb("nolva.db", groupid, 20, "").bytes; },
    [](const std::string& groupid) { return nolvadb::Opendb("nolva.db", groupid, 131, "").bytes; },
};

// Returns a copy, so the registry functions run outside the lock and a replacement made meanwhile
// does not disturb a call already under way.
GroupRegistry current_registry() {
  std::lock_guard lock(registry_mutex);
  return registry;
}

// What one group session has collected and where each partition starts.
class GroupSession {
 public:
  // Keeps a reference, so `read` must outlive the session; in groupreader both live in the same
  // call.
  explicit GroupSession(const GroupRead& read) : read_(read) {}

  // Where an assigned partition starts: its prepared offset, else the same
  // rolled-back offset asked now; never before what this session already has.
  std::int64_t start_for(std::int32_t partition) {
    // The start is worked out once per partition and cached, so a partition assigned again after a
    // rebalance keeps the same base. For a partition beyond `parr`, e.g. partition 5 with three
    // prepared entries, the offsets are asked now: newest 100, oldest 10 and rollback 4 give
    // max(100 - 4 - 1, 0) = 95, then max(95, 10) = 95.
    auto it = start_.find(partition);
    if (it == start_.end()) {
      std::int64_t start = 0;
      if (partition >= 0 && static_cast<std::size_t>(partition) < read_.parr.size()) {
        start = read_.parr[static_cast<std::size_t>(partition)];
      } else {
        const OffsetPair offsets = getlastoffsetchannel(read_.offsets_client, read_.topic, partition);
        start = group_start_offset(offsets.newest, offsets.oldest, read_.rollback);
      }
      it = start_.emplace(partition, start).first;
    }
    // Resumes after what was already collected: a base of 95 with records up to 97 collected gives
    // next 98, so a reassigned partition does not repeat records.
    const auto collected = next_.find(partition);
    return collected != next_.end() ? std::max(it->second, collected->second) : it->second;
  }

  void collect(const rd_kafka_message_t& message) {
    // Empty payloads are skipped and do not advance the partition's next offset.
    if (message.len == 0) return;
    const std::int32_t partition = message.partition;
    // Records below the partition's start are dropped.
    if (message.offset < start_for(partition)) return;
    const std::string_view value(static_cast<const char*>(message.payload), message.len);
    kafkaconsumer::append_group_envelope(jsonb_, value, message.offset, partition, read_.consumerid, read_.groupid,
                                         std::chrono::system_clock::now());
    // Every record is followed by a comma; records_array drops the final one when the reply is
    // built.
    jsonb_ += ',';
    next_[partition] = message.offset + 1;
  }

  // Leaves the buffer moved-from, so it is called once, at the end of groupreader.
  std::string take_records() { return std::move(jsonb_); }

 private:
  const GroupRead& read_;
  std::map<std::int32_t, std::int64_t> start_;
  std::map<std::int32_t, std::int64_t> next_;  // one past the last record collected
  std::string jsonb_;
};

// Rebalance callback; `opaque` is the GroupSession that groupreader set on the configuration. On
// assignment each partition's offset is overwritten with start_for, so reading begins there rather
// than at a committed position. The cooperative protocol needs incremental assign and unassign of
// just the listed partitions, while the eager protocol replaces the whole assignment and clears it
// on revocation. Errors from the incremental calls are freed without being logged.
void on_rebalance(rd_kafka_t* rk, rd_kafka_resp_err_t err, rd_kafka_topic_partition_list_t* partitions,
                  void* opaque) {
  auto* session = static_cast<GroupSession*>(opaque);
  const bool cooperative = std::strcmp(rd_kafka_rebalance_protocol(rk), "COOPERATIVE") == 0;
  if (err == RD_KAFKA_RESP_ERR__ASSIGN_PARTITIONS) {
    for (int i = 0; i < partitions->cnt; ++i) {
      rd_kafka_topic_partition_t& claimed = partitions->elems[i];
      claimed.offset = session->start_for(claimed.partition);
      logging::info("ConsumeClaim");
    }
    if (cooperative) {
      if (rd_kafka_error_t* error = rd_kafka_incremental_assign(rk, partitions)) rd_kafka_error_destroy(error);
    } else {
      rd_kafka_assign(rk, partitions);
    }
  } else if (cooperative) {
    if (rd_kafka_error_t* error = rd_kafka_incremental_unassign(rk, partitions)) rd_kafka_error_destroy(error);
  } else {
    // Any event other than an assignment (revocation or error) clears the whole assignment under
    // the eager protocol.
    rd_kafka_assign(rk, nullptr);
  }
}

std::string tls_missing_text() {
  return "consumergroupconsumefromtopic - You have enabled TLS (enabletls=1) yet some or all of the security "
         "configurations: SSL_CLIENT_CERT_FILE, SSL_CLIENT_KEY_FILE, SSL_SERVER_CERT_FILE in NOLVA.ENV are empty.  "
         "If using TLS then these keys must be filled in with proper certificates/key store files.";
}

// The shared client of the variant; the page's own client when start-up could
// not open the shared one.
std::shared_ptr<kafka::Connection> offsets_client_for(int enabletls, const hub::ConnPtr& page) {
  // The shared client of the chosen variant is preferred. Without it, the page's own client is
  // looked up in the hub, and the result is null when the page has none.
  if (auto shared = enabletls == 1 ? kafka::Mainclient1 : kafka::Mainclient0) return shared;
  hub::Hub& h = hub::hub();
  // A shared lock is enough, since the map is only read.
  std::shared_lock lock(h.mutex);
  const auto it = h.mainclientmastermap.find(page);
  return it != h.mainclientmastermap.end() ? it->second.Client : nullptr;
}

}  // namespace

std::chrono::milliseconds group_session_time() { return std::chrono::milliseconds(group_session_ms.load()); }

void set_group_session_time(std::chrono::milliseconds time) { group_session_ms.store(time.count()); }

void set_group_registry(GroupRegistry replacement) {
  std::lock_guard lock(registry_mutex);
  registry = std::move(replacement);
}

int checkgroupactive(const std::string& groupid) {
  logging::info("checkgroupactive " + groupid);
  const GroupRegistry r = current_registry();
  // A registry without `check_active` counts as inactive (0); any answer but exactly "OK" also
  // gives 0.
  return r.check_active && r.check_active(groupid) == "OK" ? 1 : 0;
}

// A negative or zero `numpartitions` gives an empty vector. For each partition the rolled-back
// start is computed with 0 as the floor and then raised to the oldest offset. For example, newest
// 50, rollback 9 and oldest 45 give 50 - 9 - 1 = 40, raised to 45. The log shows the value before
// that raise.
std::vector<std::int64_t> setupgroupoffsetcalls(std::int64_t numpartitions, std::int64_t rollback,
                                                const std::shared_ptr<kafka::Connection>& client,
                                                const std::string& topic) {
  std::vector<std::int64_t> parr(static_cast<std::size_t>(std::max<std::int64_t>(numpartitions, 0)), 0);
  for (std::size_t p = 0; p < parr.size(); ++p) {
    logging::info("getlastoffsetforgroupchannels");
    const auto partition = static_cast<std::int32_t>(p);
    const OffsetPair offsets = getlastoffsetchannel(client, topic, partition);
    // The last offset is logged as newest - 1, or as empty text for an empty partition.
    const std::string shown = offsets.newest > 0 ? std::to_string(offsets.newest - 1) : std::string();
    const std::int64_t start = group_start_offset(offsets.newest, 0, rollback);
    logging::info(fmt::format("getlastoffsetforgroupchannels Partition={}, Lastoffset={}, Rollback={}, "
                              "FinaloffsetRolledBack={}",
                              partition, shown, rollback, start));
    parr[p] = std::max(start, offsets.oldest);
  }
  return parr;
}

// Returns an empty text on every set-up failure. The session sits on this stack frame and its
// address is the callback's opaque. The consumer is therefore closed and destroyed before the
// frame ends, so no callback can outlive the session.
std::string groupreader(const GroupRead& read, const std::string& brokers, const kafka::Config& config,
                        std::chrono::milliseconds delay) {
  logging::info("groupreader");
  GroupSession session(read);
  kafka::Config::Built built = config.make_conf();
  if (!built.conf) {
    logging::error("groupreader - " + built.error);
    return {};
  }
  // One error buffer serves both the settings and rd_kafka_new.
  char errstr[512];
  // Nothing this member reads is ever committed: the group's own positions stay as they are.
  const kafka::Properties settings = {{"bootstrap.servers", brokers},
                                      {"group.id", read.groupid},
                                      {"auto.offset.reset", "earliest"},
                                      {"enable.auto.commit", "false"},
                                      {"enable.auto.offset.store", "false"}};
  // The first setting the library refuses abandons the read.
  for (const auto& [key, value] : settings) {
    if (rd_kafka_conf_set(built.conf.get(), key.c_str(), value.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      logging::error(std::string("groupreader - ") + errstr);
      return {};
    }
  }
  // The opaque and callback must be on the configuration before rd_kafka_new copies it into the
  // handle.
  rd_kafka_conf_set_opaque(built.conf.get(), &session);
  rd_kafka_conf_set_rebalance_cb(built.conf.get(), on_rebalance);
  // On failure the configuration is still owned here and freed on return; it is released only
  // after success.
  KafkaPtr rk(rd_kafka_new(RD_KAFKA_CONSUMER, built.conf.get(), errstr, sizeof errstr));
  if (!rk) {
    logging::error(std::string("groupreader - ") + errstr);
    return {};
  }
  (void)built.conf.release();  // rd_kafka_new took it over
  // Routes the main queue to the consumer queue, so rebalance callbacks are served inside
  // rd_kafka_consumer_poll.
  rd_kafka_poll_set_consumer(rk.get());

  // RD_KAFKA_PARTITION_UA leaves the choice of partitions to the group.
  PartitionListPtr topics(rd_kafka_topic_partition_list_new(1));
  rd_kafka_topic_partition_list_add(topics.get(), read.topic.c_str(), RD_KAFKA_PARTITION_UA);
  // A failed subscription skips the loop but still closes the consumer and returns the (empty)
  // collection.
  if (const rd_kafka_resp_err_t err = rd_kafka_subscribe(rk.get(), topics.get()); err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    logging::error(std::string("groupreader - ") + rd_kafka_err2str(err));
  } else {
    // Each wait is the shorter of the slice and the time left: a 250 ms delay polls for 100, 100
    // and then 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      MessagePtr message(rd_kafka_consumer_poll(rk.get(), static_cast<int>(std::min(left, kPollSlice).count())));
      // Timeouts (no message) and end-of-partition events just keep waiting until the deadline.
      if (!message || message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) continue;
      // Any other error ends the session early, keeping what was collected.
      if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        logging::error("groupreader - " + std::string(rd_kafka_message_errstr(message.get())));
        break;
      }
      session.collect(*message);
    }
  }
  // Closing leaves the group; a final revocation can call on_rebalance here, while the session
  // still exists.
  rd_kafka_consumer_close(rk.get());
  rk.reset();
  return session.take_records();
}

// Needs at least 11 fields and reads fields 0, 3, 4, 6, 7, 8 and 9. When the TLS settings, the
// registry or the active check fail, only a log entry is made and no reply is stored.
void consumergroupconsumefromtopic(const hub::TextList& clientinfo, const hub::ConnPtr& client) {
  if (clientinfo.size() < 11) {
    log_to_topic(logging::Level::Error,
                 "consumergroupconsumefromtopic Invalid clientinfo from browser: improper URL format. Make sure you "
                 "have latest VIEWS folder.");
    return;
  }
  logging::info("consumergroupconsumefromtopic");
  const std::vector<std::string> topics = split_list(clientinfo[0], ',');
  const std::string& consumerid = clientinfo[3];
  const int enabletls = clientinfo[4] == "issecure" ? 1 : 0;
  const std::int64_t offset = algoutils::to_number(clientinfo[6]);
  const std::int64_t numpartitions = algoutils::to_number(clientinfo[7]);
  const std::int64_t rollback = algoutils::to_number(clientinfo[8]);
  const std::string& groupid = clientinfo[9];

  if (enabletls == 1 && tls_settings_missing()) {
    log_to_topic(logging::Level::Error, tls_missing_text());
    return;
  }
  // An empty group id skips both registry checks; a registry without `check_group_exists` counts
  // the group as not registered.
  if (!groupid.empty()) {
    const GroupRegistry r = current_registry();
    const std::string missing = r.check_group_exists ? r.check_group_exists(groupid)
                                                     : std::string("the registry is not available");
    if (!missing.empty()) {
      log_to_topic(logging::Level::Warn, "consumergroupconsumefromtopic- Invalid Consumer Group");
      return;
    }
    if (checkgroupactive(groupid) == 0) {
      logging::warn("consumergroupconsumefromtopic not active");
      return;
    }
  }

  const std::string& kafkacluster = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  const auto& config = enabletls == 1 ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
  for (const std::string& topic : topics) {
    // Only an offset of -1 with a positive rollback and a loaded configuration is served.
    // Otherwise one error reply is stored and the remaining topics are skipped. split_list always
    // yields at least one topic, so this check always runs.
    if (offset != -1 || rollback <= 0 || !config) {
      hub::store_reply(client, std::string(kGroupErrorReply));
      logging::error("consumergroupconsumefromtopic Cannot open client");
      return;
    }
    GroupRead read;
    read.consumerid = consumerid;
    read.groupid = groupid;
    read.topic = topic;
    read.rollback = rollback;
    // May be null when neither a shared client nor a page client exists.
    read.offsets_client = offsets_client_for(enabletls, client);
    read.parr = setupgroupoffsetcalls(numpartitions, rollback, read.offsets_client, topic);
    // Blocks for up to the session time, once per topic.
    const std::string records = groupreader(read, kafkacluster, *config, group_session_time());
    if (!records.empty()) {
      logging::info("consumergroupconsumefromtopic Success reading message(s): " + std::to_string(records.size()) +
                    " bytes read");
    }
    // One reply per topic, stored even when no records arrived.
    hub::store_reply(client, group_reply(groupid, records));
  }
}

}  // namespace streaming
