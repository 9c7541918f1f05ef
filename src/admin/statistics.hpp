#pragma once
// The pieces of the statistics document: the server's host text, the size of
// the Kafka data folder and the document itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace admin {

// The host name with, in parentheses, the last IPv4 address among
// `addresses` (each 4 bytes, or 16 bytes of an IPv4-mapped IPv6 address);
// empty when there is none.
std::string server_host_text(const std::string& hostname, const std::vector<std::vector<unsigned char>>& addresses);

// The machine's host name, or nothing.
std::optional<std::string> machine_host_name();

// The addresses `hostname` resolves to, in the resolver's order; empty when
// the look-up fails.
std::vector<std::vector<unsigned char>> resolve_addresses(const std::string& hostname);

// The sizes of everything under `root` that is not a folder, symbolic links
// not followed, in megabytes (bytes / 1,000,000). The first entry that cannot
// be read ends the walk: its error and the sum so far.
struct LogSize {
  std::string error;
  double megabytes = 0;
};
LogSize getlogsize(const std::string& root);

// What the statistics document is made of. The registry texts are inserted
// as they are; results that cannot be used (no comma in a count pair, an
// empty result) become zeros and empty lists, so the document always parses.
struct Statistics {
  std::string server_host;
  std::int64_t brokerport = 0;
  std::string hostname;
  long long log_megabytes = 0;
  std::string active_groups;               // operation 82
  std::string active_consumers;            // operation 8: count,kilobytes
  std::string active_topics;               // operation 81: count,kilobytes
  std::optional<std::string> consumer_alerts;  // JSON text; nothing when the rule file cannot be read
  std::optional<std::string> producer_alerts;
  std::string consumer_producer_details;   // operation 9
  std::string group_details;               // operation 83, array left open
};

std::string statistics_reply(const Statistics& s);

}  // namespace admin
