/*
 * Implements ClusterAdmin on librdkafka: creating a topic, raising a topic's partition count and
 * describing a topic, each bounded by a time-out that can be changed at run time. Creation and
 * partition requests go through run, which sets request and operation time-outs, sends on a
 * private queue and waits for one result event; every result is an error text, empty on success.
 * open_cluster_admin uses a replaceable opener when one is set, otherwise it opens a client
 * connection, waits for the cluster and wraps the connection.
 */
#include "kafka/admin.hpp"

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <mutex>

#include "common/cptr.hpp"
#include "kafka/connection.hpp"

namespace kafka {
namespace {

using QueuePtr = common::CPtr<rd_kafka_queue_t, rd_kafka_queue_destroy>;
using EventPtr = common::CPtr<rd_kafka_event_t, rd_kafka_event_destroy>;
using OptionsPtr = common::CPtr<rd_kafka_AdminOptions_t, rd_kafka_AdminOptions_destroy>;
using NewTopicPtr = common::CPtr<rd_kafka_NewTopic_t, rd_kafka_NewTopic_destroy>;
using NewPartitionsPtr = common::CPtr<rd_kafka_NewPartitions_t, rd_kafka_NewPartitions_destroy>;

// The result event may come a little after the broker's own time-out.
constexpr std::chrono::milliseconds kResultGrace{2'000};

// An atomic count so set_admin_timeout can change it while admin calls on other threads read it.
std::atomic<long long> admin_timeout_ms{kAdminTimeout.count()};

// Guards opener; an empty opener selects the librdkafka one.
std::mutex opener_mutex;
AdminOpener opener;

// The first topic error of a CreateTopics or CreatePartitions result, empty when none.
std::string first_topic_error(const rd_kafka_topic_result_t** topics, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (rd_kafka_topic_result_error(topics[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      const char* text = rd_kafka_topic_result_error_string(topics[i]);
      // Prefers the broker's text and falls back to librdkafka's description of the error code.
      return text != nullptr ? text : rd_kafka_err2str(rd_kafka_topic_result_error(topics[i]));
    }
  }
  return {};
}

class LibrdkafkaAdmin final : public ClusterAdmin {
 public:
  explicit LibrdkafkaAdmin(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  // Arguments librdkafka rejects before sending come back as its errstr, with nothing sent to the
  // cluster.
  std::string create_topic(const std::string& name, std::int32_t partitions, std::int16_t replication) override {
    char errstr[512];
    NewTopicPtr topic(rd_kafka_NewTopic_new(name.c_str(), partitions, replication, errstr, sizeof errstr));
    if (!topic) return errstr;
    // A one-element array because the admin calls take a list of topics.
    rd_kafka_NewTopic_t* topics[] = {topic.get()};
    return run(RD_KAFKA_ADMIN_OP_CREATETOPICS, [&](rd_kafka_AdminOptions_t* options, rd_kafka_queue_t* queue) {
      rd_kafka_CreateTopics(rk(), topics, 1, options, queue);
    }, [](rd_kafka_event_t* event) {
      std::size_t count = 0;
      const auto* result = rd_kafka_event_CreateTopics_result(event);
      // A result event of another type is reported rather than read.
      if (result == nullptr) return std::string("unexpected reply to CreateTopics");
      const auto** topics = rd_kafka_CreateTopics_result_topics(result, &count);
      return first_topic_error(topics, count);
    });
  }

  // total is the new count, not an increment: a topic with 3 partitions and total 5 gains 2.
  std::string set_partition_count(const std::string& name, std::int32_t total) override {
    char errstr[512];
    NewPartitionsPtr request(rd_kafka_NewPartitions_new(name.c_str(), static_cast<std::size_t>(total), errstr,
                                                        sizeof errstr));
    if (!request) return errstr;
    rd_kafka_NewPartitions_t* requests[] = {request.get()};
    return run(RD_KAFKA_ADMIN_OP_CREATEPARTITIONS, [&](rd_kafka_AdminOptions_t* options, rd_kafka_queue_t* queue) {
      rd_kafka_CreatePartitions(rk(), requests, 1, options, queue);
    }, [](rd_kafka_event_t* event) {
      std::size_t count = 0;
      const auto* result = rd_kafka_event_CreatePartitions_result(event);
      if (result == nullptr) return std::string("unexpected reply to CreatePartitions");
      const auto** topics = rd_kafka_CreatePartitions_result_topics(result, &count);
      return first_topic_error(topics, count);
    });
  }

  // Described from the cluster's metadata of all topics: asking for one topic
  // by name could make a broker create it.
  TopicDescription describe_topic(const std::string& name) override {
    TopicDescription described;
    const rd_kafka_metadata_t* metadata = nullptr;
    // The 1 asks for all topics; the call blocks up to the admin time-out.
    const rd_kafka_resp_err_t err =
        rd_kafka_metadata(rk(), 1, nullptr, &metadata, static_cast<int>(admin_timeout().count()));
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      described.error = rd_kafka_err2str(err);
      return described;
    }
    // Owned only after a successful call, since metadata is set only then.
    common::CPtr<const rd_kafka_metadata_t, rd_kafka_metadata_destroy> owned(metadata);
    for (int t = 0; t < metadata->topic_cnt; ++t) {
      const rd_kafka_metadata_topic_t& topic = metadata->topics[t];
      if (name != topic.topic) continue;
      // An unknown topic gives an empty description with no error, the same as a name absent from
      // the list.
      if (topic.err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) break;
      // A topic error counts only when no partitions came back; otherwise the partitions are
      // listed with their own errors.
      if (topic.err != RD_KAFKA_RESP_ERR_NO_ERROR && topic.partition_cnt == 0) {
        described.error = rd_kafka_err2str(topic.err);
        break;
      }
      for (int p = 0; p < topic.partition_cnt; ++p) {
        const rd_kafka_metadata_partition_t& partition = topic.partitions[p];
        PartitionDescription d;
        d.id = partition.id;
        d.leader = partition.leader;
        // Broker ids are copied out because librdkafka's arrays are freed with the metadata on
        // return.
        d.replicas.assign(partition.replicas, partition.replicas + partition.replica_cnt);
        d.isrs.assign(partition.isrs, partition.isrs + partition.isr_cnt);
        if (partition.err != RD_KAFKA_RESP_ERR_NO_ERROR) d.error = rd_kafka_err2str(partition.err);
        described.partitions.push_back(std::move(d));
      }
      break;
    }
    return described;
  }

 private:
  rd_kafka_t* rk() const { return connection_->handle(); }

  // Sends one request with its time-outs and waits for its result event.
  template <class Send, class Read>
  std::string run(rd_kafka_admin_op_t op, Send&& send, Read&& read) {
    char errstr[512];
    OptionsPtr options(rd_kafka_AdminOptions_new(rk(), op));
    const int timeout_ms = static_cast<int>(admin_timeout().count());
    // If either time-out setter fails its errstr is returned before anything is sent.
    if (rd_kafka_AdminOptions_set_request_timeout(options.get(), timeout_ms, errstr, sizeof errstr) ||
        rd_kafka_AdminOptions_set_operation_timeout(options.get(), timeout_ms, errstr, sizeof errstr)) {
      return errstr;
    }
    // A fresh queue per call, so the only event polled is this request's result.
    QueuePtr queue(rd_kafka_queue_new(rk()));
    send(options.get(), queue.get());
    // Waits the admin time-out plus the 2 s grace: with a 10 s time-out the poll gives up after 12
    // s.
    EventPtr event(rd_kafka_queue_poll(queue.get(), static_cast<int>((admin_timeout() + kResultGrace).count())));
    // No event in time is reported as librdkafka's time-out text.
    if (!event) return rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT);
    if (rd_kafka_event_error(event.get()) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      return rd_kafka_event_error_string(event.get());
    }
    return read(event.get());
  }

  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::chrono::milliseconds admin_timeout() { return std::chrono::milliseconds(admin_timeout_ms.load()); }

void set_admin_timeout(std::chrono::milliseconds timeout) { admin_timeout_ms.store(timeout.count()); }

// Fails with the connection's creation error or with the text await_cluster returns; the admin
// takes the connection only when that text is empty.
AdminOpenResult open_librdkafka_admin(const std::string& servers, const Config& config) {
  AdminOpenResult result;
  auto created = Connection::create(HandleKind::Client, config, servers);
  if (!created.error.empty()) {
    result.error = std::move(created.error);
    return result;
  }
  result.error = created.connection->await_cluster(open_timeout());
  if (result.error.empty()) result.admin = std::make_unique<LibrdkafkaAdmin>(std::move(created.connection));
  return result;
}

AdminOpenResult open_cluster_admin(const std::string& servers, const Config& config) {
  AdminOpener current;
  {
    std::lock_guard lock(opener_mutex);
    // The opener is copied under the lock and called after release, so a slow open does not block
    // set_cluster_admin_opener.
    current = opener;
  }
  return current ? current(servers, config) : open_librdkafka_admin(servers, config);
}

void set_cluster_admin_opener(AdminOpener replacement) {
  std::lock_guard lock(opener_mutex);
  opener = std::move(replacement);
}

}  // namespace kafka
