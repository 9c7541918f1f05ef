/*
 * Serves a page's poll for one or more topics. consumefromtopic checks the request fields and TLS
 * settings, then calls consumelinuxchannels for each topic, which reads every partition in turn
 * through the page's client and consumer taken from the hub. Each partition read turns the
 * requested offset and rollback into a window, querying the partition's watermarks when the offset
 * is -1, and appends its records and a last-offset entry. The records, offsets and the topic's
 * data file form one stored reply per topic. Afterwards a detached thread may update a per-topic,
 * per-host last-read file and a daily marker file that drives its active-day count.
 */
#include "streaming/single_topic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "common/safe_names.hpp"
#include "kafka/shared.hpp"
#include "logging/cloud_logs.hpp"
#include "streaming/replies.hpp"

namespace streaming {
namespace {

// The longest data-file line that is read; a longer one ends the reading.
constexpr std::size_t kMaxDataLine = 64 * 1024;
// Permission bits for both the mkdir of the last-read folder and every file replace_file creates;
// the process umask still applies.
constexpr mode_t kLastReadMode = 0755;

// Error text for a TLS request whose certificate settings are empty; `engine` names the caller at
// the start of the message.
std::string tls_missing_text(std::string_view engine) {
  return std::string(engine) +
         " - You have enabled TLS (enabletls=1) yet some or all of the security configurations: "
         "SSL_CLIENT_CERT_FILE, SSL_CLIENT_KEY_FILE, SSL_SERVER_CERT_FILE in NOLVA.ENV are empty.  If using TLS then "
         "these keys must be filled in with proper certificates/key store files.";
}

// Replaces the file's content, creating it with `mode`. False with the reason
// ("open" or "write") on failure.
bool replace_file(const std::string& path, std::string_view content, const char*& failed) {
  // O_TRUNC drops any earlier content, so a shorter new line leaves no tail of the old one; the
  // mode only matters when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLastReadMode);
  if (fd < 0) {
    failed = "open";
    return false;
  }
  std::string_view rest = content;
  // write may take fewer bytes than asked, so the loop writes the remaining rest until it is
  // empty; an empty `content` just truncates the file.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    // A write interrupted by a signal before writing anything is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a write that took no bytes, closes the descriptor and reports "write";
    // bytes already written stay in the file.
    if (n <= 0) {
      ::close(fd);
      failed = "write";
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// The page's client and consumer, safe against the session adding or
// removing pages meanwhile.
std::optional<hub::ClientMaster> client_master_of(const hub::ConnPtr& page) {
  // The shared lock lets several polls look up pages at once while excluding the session's
  // changes; the entry is copied into the optional before the lock is released, so the caller
  // never touches the map afterwards.
  hub::Hub& h = hub::hub();
  std::shared_lock lock(h.mutex);
  const auto it = h.mainclientmastermap.find(page);
  if (it == h.mainclientmastermap.end()) return std::nullopt;
  return it->second;
}

// Reads partition `pi` and hands over its records and last-offset entry.
void getconsumelinuxchanneldata(int enabletls, std::int64_t maxrows, std::int64_t offset,
                                const std::string& kafkacluster, const std::string& topic,
                                const std::string& consumerid, std::string& jsonbufs,
                                std::vector<std::string>& poff, const std::optional<hub::ClientMaster>& master,
                                std::int32_t pi) {
  // Without a page entry or a client this partition is skipped: nothing is added to `jsonbufs` or
  // `poff`.
  if (!master || !master->Client) {
    log_to_topic(logging::Level::Error, "getconsumelinuxchanneldata Cannot create Kafka client.");
    return;
  }
  Window window;
  // An offset of -1 asks for the newest records, so the watermarks are queried and the window is
  // built from them and maxrows; any other offset is passed on with zero watermarks.
  if (offset == -1) {
    const OffsetPair offsets = getlastoffsetchannel(master->Client, topic, pi);
    window = window_for(-1, offsets.newest, offsets.oldest, maxrows);
  } else {
    window = window_for(offset, 0, 0, maxrows);
  }
  logging::info(fmt::format("getconsumelinuxchanneldata Topic={},Partition={}, Lastoffset={}, Rollingback={} offsets, "
                            "Rolledbackoffset={}",
                            topic, pi, window.shown_last, maxrows, window.start));
  const kafkaconsumer::ReadResult read =
      consumelinux(master->Master, master->Client, topic, pi, window.start, consumerid, enabletls, kafkacluster,
                   window.oldest);
  const std::string head =
      fmt::format("getconsumelinuxchanneldata Success reading message(s) from topic={} partition: {} - ", topic, pi);
  // An empty read adds no last-offset entry, so only partitions that returned records appear in
  // the offsets text.
  if (read.records.empty()) {
    logging::info(head + "0 bytes read");
    return;
  }
  // The logged count is the length of the records text in characters.
  logging::info(head + std::to_string(read.records.size()) + " bytes read");
  jsonbufs += read.records;
  poff.push_back(last_offset_entry(pi, read.last_offset));
}

}  // namespace

// The line is always printed locally; it is also sent to the bootstrap servers only when
// LOGSTREAMTOPIC is set.
void log_to_topic(logging::Level level, const std::string& text) {
  const std::string line = logging::console_line(level, text);
  logging::print_line(line);
  if (settings::LOGSTREAMTOPIC.empty()) return;
  const settings::Address address = settings::strandix_address();
  logging::Writenolvacloudlogs(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, settings::LOGSTREAMTOPIC,
                               logging::log_record(line, "STRANDIX", address.host, address.port,
                                                   settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS));
}

bool tls_settings_missing() {
  return settings::SSL_CLIENT_CERT_FILE.empty() || settings::SSL_CLIENT_KEY_FILE.empty() ||
         settings::SSL_SERVER_CERT_FILE.empty();
}

// Each comma-separated piece must pass is_plain_name, so one bad name rejects the whole list.
bool is_plain_name_list(std::string_view names) {
  for (const std::string& name : split_list(names, ',')) {
    if (!common::is_plain_name(name)) return false;
  }
  return true;
}

OffsetPair getlastoffsetchannel(const std::shared_ptr<kafka::Connection>& client, const std::string& topic,
                                std::int32_t partition) {
  // Both fields stay -1 when there is no client or the watermark query fails, and the log then
  // shows -1.
  OffsetPair offsets;
  if (client) {
    std::int64_t low = -1;
    std::int64_t high = -1;
    const auto err = rd_kafka_query_watermark_offsets(client->handle(), topic.c_str(), partition, &low, &high,
                                                      static_cast<int>(kafkaconsumer::kOffsetQueryTimeout.count()));
    // The high watermark, the offset the next record will get, becomes `newest`; the low one
    // becomes `oldest`.
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) offsets = {high, low};
  }
  logging::info(fmt::format("getlastoffsetchannel lastoffset for {} is {} from partition {}", topic, offsets.newest,
                            partition));
  return offsets;
}

kafkaconsumer::ReadResult consumelinux(const std::shared_ptr<kafka::Connection>& master,
                                       const std::shared_ptr<kafka::Connection>& client, const std::string& topic,
                                       std::int32_t partition, std::int64_t mainoffset, const std::string& consumerid,
                                       int enabletls, const std::string& kafkacluster, std::int64_t oldestoffset) {
  logging::print_line(logging::line_head(logging::Level::Info, "consumelinux mainoffset= " + std::to_string(mainoffset)) +
                      "] ");
  const ReaderStart start = reader_start(mainoffset, oldestoffset);
  // Only enabletls equal to 1 picks the TLS configuration; every other value uses the plain one.
  const auto& config = enabletls == 1 ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
  return kafkaconsumer::Startconsumer(master, config, topic, partition, start.offset, consumerid, start.smainoffset,
                                      kafkacluster, client);
}

ChannelRead consumelinuxchannels(std::int64_t numpartitions, int enabletls, std::int64_t maxrows, std::int64_t offset,
                                 const std::string& kafkacluster, const std::string& topic,
                                 const std::string& consumerid, const hub::ConnPtr& sock) {
  // Looked up once and shared by every partition read of this topic.
  const std::optional<hub::ClientMaster> master = client_master_of(sock);
  logging::info("consumelinuxchannels - ENABLETLS=" + std::to_string(enabletls));
  std::string records;
  std::vector<std::string> entries;
  // A numpartitions of zero or less skips the loop, giving empty records and an offsets text built
  // from no entries.
  for (std::int64_t pi = 0; pi < numpartitions; ++pi) {
    getconsumelinuxchanneldata(enabletls, maxrows, offset, kafkacluster, topic, consumerid, records, entries, master,
                               static_cast<std::int32_t>(pi));
  }
  return {std::move(records), offsets_text(entries, kafkacluster, topic)};
}

// For example, topic "orders" with port 8080 gives "./strandix/views/data/orders_8080.csv",
// relative to the working directory.
std::string data_file_path(const std::string& topic, int port) {
  return "./strandix/views/data/" + topic + "_" + std::to_string(port) + ".csv";
}

std::string filetoget(const std::string& topic) {
  // The topic becomes part of a file path, so only a plain name is accepted.
  if (!common::is_plain_name(topic)) {
    logging::error("filetoget Topic is not a plain name, no data file read: " + topic);
    return {};
  }
  std::ifstream in(data_file_path(topic, settings::strandix_address().port), std::ios::binary);
  // A missing or unreadable file gives an empty result.
  if (!in) return {};
  std::string content;
  std::string line;
  // Each line is followed by ';', so "a\nb\n" gives "a;b;"; getline drops the '\n' but keeps any
  // '\r'.
  while (std::getline(in, line)) {
    // A line longer than kMaxDataLine stops the reading; only the lines before it are returned.
    if (line.size() > kMaxDataLine) break;
    content += line;
    content += ';';
  }
  return content;
}

void writenolvalastread(const std::string& consumerid, std::int64_t offset, const std::string& topic,
                        std::int64_t bytesread, const std::string& uip) {
  const std::string host = uip.substr(0, uip.find(':'));
  // Both topic and host go into file names, so each must be a plain name; the topic may be a comma
  // list of them.
  if (!is_plain_name_list(topic) || !common::is_plain_name(host)) {
    logging::error("writenolvalastread Topic or host is not a plain name, no last-read file written: " + topic +
                   " " + host);
    return;
  }
  const std::string date = date_text(std::chrono::system_clock::now());
  const std::string folder(kLastReadFolder);
  ::mkdir(folder.c_str(), kLastReadMode);  // an existing folder is fine
  // One topic list and host share one last-read file, <folder>/<topic>-<host>-read.txt.
  const std::string stem = folder + "/" + topic + "-" + host;

  // The marker's name holds today's date, so its absence means no read was recorded today for this
  // topic and host.
  const std::string marker = stem + "-" + date + "-actread.txt";
  std::error_code ignored;
  const bool marker_existed = std::filesystem::exists(marker, ignored);
  std::int64_t activedays = 0;
  // The first read of a day creates the marker and sets the active-day count to 1; a failure to
  // create the marker is not reported.
  if (!marker_existed) {
    const char* failed = nullptr;
    (void)replace_file(marker, "1", failed);
    activedays = 1;
  }
  logging::info("writenolvalastread");

  const std::string path = std::filesystem::absolute(stem + "-read.txt", ignored).string();
  // An existing last-read file supplies the running byte total, to which this read's bytes are
  // added, and, when today's marker already existed, the stored active-day count.
  if (std::ifstream in(path, std::ios::binary); in) {
    std::string line;
    std::getline(in, line);  // one whole line, however long
    const LastReadCarry carry = parse_lastread_line(line);
    bytesread += carry.bytesread;
    if (marker_existed) activedays = carry.activedays;
  }
  const LastRead record{consumerid, offset, topic, bytesread, date, activedays, uip};
  const char* failed = nullptr;
  // replace_file's reason picks the message: "open" for a file that could not be opened or
  // created, anything else for a write failure.
  if (!replace_file(path, lastread_line(record), failed)) {
    logging::error(std::string("writenolvalastread ") +
                   (std::string_view(failed) == "open" ? "Cannot open file" : "Cannot write to file"));
  }
}

void consumefromtopic(const hub::TextList& clientinfo, const hub::ConnPtr& client, const std::string& /*topicmain*/) {
  // Only indices up to 8 are read, yet any request with fewer than 11 fields is rejected and
  // nothing is stored.
  if (clientinfo.size() < 11) {
    log_to_topic(logging::Level::Error,
                 "consumefromtopic Invalid clientinfo from browser: improper URL format. Make sure you have latest "
                 "VIEWS folder.");
    return;
  }
  // Request layout: 0 topics list, 3 consumer id, 4 security flag, 5 page address, 6 offset, 7
  // partition counts per topic, 8 rollback count.
  const std::string& topics = clientinfo[0];
  const std::string consumerid = clientinfo[3].empty() ? std::string(kDefaultConsumerId) : clientinfo[3];
  const std::string& uip = clientinfo[5];
  const std::int64_t offset = algoutils::to_number(clientinfo[6]);
  const std::vector<std::string> counts = split_list(clientinfo[7], ',');
  const std::int64_t rollback = algoutils::to_number(clientinfo[8]);
  const int enabletls = clientinfo[4] == "issecure" ? 1 : 0;
  logging::info(enabletls == 1 ? "consumefromtopic SECURITY is enabled" : "consumefromtopic SECURITY is NOT enabled");
  // With TLS asked for but a certificate setting empty, the poll stops before any reading and
  // stores no reply.
  if (enabletls == 1 && tls_settings_missing()) {
    log_to_topic(logging::Level::Error, tls_missing_text("consumefromtopic"));
    return;
  }
  const std::string& kafkacluster = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  logging::info("consumefromtopic NOLVA attempting to read from - " + kafkacluster);

  std::string reply;
  const std::vector<std::string> topic_list = split_list(topics, ',');
  for (std::size_t i = 0; i < topic_list.size(); ++i) {
    const std::string& t = topic_list[i];
    // Counts pair with topics by position; a topic without a count gets 0, and a count of 0 or
    // less reads nothing.
    const std::int64_t n = i < counts.size() ? algoutils::to_number(counts[i]) : 0;
    if (n <= 0) {
      logging::error("consumefromtopic Number of partitions is 0 for topic: " + t + " in Kafka Cluster: " +
                     kafkacluster);
    } else {
      const ChannelRead read =
          consumelinuxchannels(n, enabletls, rollback, offset, kafkacluster, t, consumerid, client);
      if (read.records.empty()) {
        logging::warn("consumefromtopic JSON is empty for: " + t);
      } else {
        logging::info("consumefromtopic Success reading message(s)from: " + t + " - " +
                      std::to_string(read.records.size()) + " bytes read");
        // The reply combines this topic's offsets and records, its partition count, this server's
        // port and the topic's data file, with newlines removed.
        reply = without_newlines(single_topic_reply(read.offsets, read.records, n, settings::strandix_address().port,
                                                    filetoget(t)));
      }
    }
    // A reply is stored for every topic; `reply` is not cleared between topics, so a topic that
    // read nothing stores the previous topic's reply, or an empty one if none came before.
    hub::store_reply(client, reply);
  }

  if (settings::WRITETONOLVADB.empty() || settings::WRITETONOLVADB == "1") {
    // std::thread copies its arguments, so the detached thread can outlive this call; it records
    // offset 0 and the size of the last built reply.
    std::thread(writenolvalastread, consumerid, 0, topics, static_cast<std::int64_t>(reply.size()), uip).detach();
  }
}

}  // namespace streaming
