/*
 * Answers a poll from a page of the generic topic type. Every topic in the request is read across
 * its partitions by consumelinuxchannels under one fixed consumer id, and all results go into a
 * single reply built by stream_reply.
 */
#include "streaming/topic_stream.hpp"

#include <algorithm>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "logging/log.hpp"
#include "streaming/replies.hpp"
#include "streaming/single_topic.hpp"

namespace streaming {

void consumetopicstream(const hub::TextList& clientinfo, const hub::ConnPtr& client) {
  if (clientinfo.size() < 11) {
    log_to_topic(logging::Level::Error,
                 "consumetopicstream Invalid clientinfo from browser: improper URL format. Make sure you have latest "
                 "VIEWS folder.");
    return;
  }
  logging::info("consumetopicstream");
  const int enabletls = clientinfo[4] == "issecure" ? 1 : 0;
  if (enabletls == 1) logging::info("consumetopicstream SSL/TLS enabled");
  const std::int64_t offset = algoutils::to_number(clientinfo[6]);
  const std::int64_t rollback = algoutils::to_number(clientinfo[8]);
  const std::vector<std::string> topics = split_list(clientinfo[0], ',');
  const std::vector<std::string> counts = split_list(clientinfo[7], ',');
  const std::string& kafkacluster = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  logging::info("consumetopicstream NOLVA attempting to read from - " + kafkacluster);

  std::vector<StreamTopic> topicreads;
  topicreads.reserve(topics.size());
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // Counts pair with topics by position; a missing or negative count becomes 0, which reads no
    // partitions yet still adds the topic with empty records.
    const std::int64_t count = i < counts.size() ? std::max<std::int64_t>(algoutils::to_number(counts[i]), 0) : 0;
    ChannelRead read = consumelinuxchannels(count, enabletls, rollback, offset, kafkacluster, topics[i],
                                            std::string(kStreamConsumerId), client);
    topicreads.push_back({topics[i], 0, std::move(read.records)});
  }
  // One stored reply per poll, covering every topic.
  hub::store_reply(client, stream_reply(topicreads, kafkacluster));
}

}  // namespace streaming
