#pragma once
// The single-topic engine and the per-partition machinery the other engines
// share: one poll of a page reads the rolled-back window of every partition of
// its topics and stores one reply per topic for the broadcast loop.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hub/hub.hpp"
#include "kafka/connection.hpp"
#include "kafkaconsumer/kafkaconsumer.hpp"
#include "logging/log.hpp"

namespace streaming {

// The consumer id of a single-topic page that names none.
inline constexpr std::string_view kDefaultConsumerId = "StreamConsumer";

// The engine for one poll of a page; `topicmain` plays no part.
void consumefromtopic(const hub::TextList& clientinfo, const hub::ConnPtr& client, const std::string& topicmain);

struct ChannelRead {
  std::string records;  // every partition's records text, in partition order
  std::string offsets;  // last-offset entries, then the cluster and topic members
};
// Reads partitions 0 to numpartitions - 1 of `topic` for the page `sock`.
ChannelRead consumelinuxchannels(std::int64_t numpartitions, int enabletls, std::int64_t maxrows, std::int64_t offset,
                                 const std::string& kafkacluster, const std::string& topic,
                                 const std::string& consumerid, const hub::ConnPtr& sock);

struct OffsetPair {
  std::int64_t newest = -1;  // the offset the next record will get; -1 when the query failed
  std::int64_t oldest = -1;
};
OffsetPair getlastoffsetchannel(const std::shared_ptr<kafka::Connection>& client, const std::string& topic,
                                std::int32_t partition);

// Turns a window start into the partition reader's arguments and reads
// through the page's consumer `master`; `client` answers the offset questions.
kafkaconsumer::ReadResult consumelinux(const std::shared_ptr<kafka::Connection>& master,
                                       const std::shared_ptr<kafka::Connection>& client, const std::string& topic,
                                       std::int32_t partition, std::int64_t mainoffset, const std::string& consumerid,
                                       int enabletls, const std::string& kafkacluster, std::int64_t oldestoffset);

// "./strandix/views/data/" + topic + "_" + port + ".csv"
std::string data_file_path(const std::string& topic, int port);
// The page's data file for `topic`, each line followed by ";"; empty when
// there is none or the topic is not a plain name.
std::string filetoget(const std::string& topic);

// Folder of the last-read and day-marker files.
inline constexpr std::string_view kLastReadFolder = "./nolvalogs";
// Records a read of `topic` (a list keeps its commas) by the page at `uip`.
void writenolvalastread(const std::string& consumerid, std::int64_t offset, const std::string& topic,
                        std::int64_t bytesread, const std::string& uip);

// True when the comma-separated list holds only plain names.
bool is_plain_name_list(std::string_view names);

// Prints the line and, when LOGSTREAMTOPIC is set, sends it as a log record.
void log_to_topic(logging::Level level, const std::string& text);

// True when TLS is asked for but a certificate setting is empty.
bool tls_settings_missing();

}  // namespace streaming
