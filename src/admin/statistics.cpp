/*
 * Builds the statistics JSON document. nolvastats reads the form and gathers several values into a
 * Statistics value: the host name, the host's resolved IPv4 text, the rounded size of the Kafka
 * data folder, five registry results and two alert rule files. statistics_reply then joins them
 * into one text. Registry texts are inserted as raw JSON fragments, so the reply depends on their
 * shapes: count,kilobytes pairs, detail member lists and a group array left open. gettavroalgos
 * passes its form to the algorithm server's list service and returns that reply.
 */
#include "admin/statistics.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin/counter_store.hpp"
#include "admin/form.hpp"
#include "admin/payload.hpp"
#include "admin/tavro.hpp"
#include "algoutils/settings.hpp"
#include "common/cptr.hpp"
#include "common/file_text.hpp"
#include "common/json_text.hpp"
#include "logging/log.hpp"

namespace admin {
namespace {

// Decimal megabytes: 2,500,000 bytes give 2.5, which nolvastats then rounds with llround to 3.
constexpr double kBytesPerMegabyte = 1'000'000.0;
// Reported as the host name when gethostname fails. The broker host text then comes out empty,
// because the look-up is skipped for an empty name.
constexpr const char* kNoHostName = "cannot retrieve hostname";

// Registry operations of the statistics.
constexpr int kCountActiveConsumers = 8;
constexpr int kListConsumerProducerDetails = 9;
constexpr int kCountActiveTopics = 81;
constexpr int kCountActiveGroups = 82;
constexpr int kListGroupDetails = 83;

// The defaults are what a registry result without a comma turns into, so the reply still holds
// numbers in those members.
struct CountPair {
  std::string count = "0";
  std::string kilobytes = "0.0";
};

// Splits at the first comma: "12,340.5" gives count "12" and kilobytes "340.5". Text with no
// comma, the empty result included, gives the defaults.
CountPair split_count(const std::string& result) {
  const std::size_t comma = result.find(',');
  if (comma == std::string::npos) return {};
  return {result.substr(0, comma), result.substr(comma + 1)};
}

std::optional<std::string> ipv4_of(const std::vector<unsigned char>& address) {
  const unsigned char* v4 = nullptr;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (address.size() == 4) v4 = address.data();
  if (address.size() == 16 && std::equal(kMappedPrefix, kMappedPrefix + 12, address.begin())) v4 = address.data() + 12;
  if (v4 == nullptr) return std::nullopt;
  return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
         std::to_string(v4[3]);
}

// Adds the sizes below `path` to `bytes`; the first error ends the walk.
bool add_sizes(const std::filesystem::path& path, long double& bytes, std::string& error) {
  // lstat rather than stat: a symbolic link is counted by its own size and never followed, so a
  // link loop cannot recurse.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error = "lstat " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // A folder adds nothing of its own; only the sizes of the entries below it are summed.
  if (!S_ISDIR(st.st_mode)) {
    bytes += static_cast<long double>(st.st_size);
    return true;
  }
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  // Entries are collected first and the listing error is checked before any recursion, so a folder
  // whose listing fails partway adds none of its entries.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    error = "open " + path.string() + ": " + ec.message();
    return false;
  }
  // Sorted so that the walk, and with it the error that stops it and the partial sum, is the same
  // on every run.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (!add_sizes(entry, bytes, error)) return false;
  }
  return true;
}

// The JSON text of `member` in the rule file `file`: nothing when the file
// cannot be read, null when it holds no such member or is not a JSON object.
std::optional<std::string> rule_member_text(const char* file, const char* member) {
  const auto text = common::read_file_text(file);
  if (!text) return std::nullopt;
  // Parsing without exceptions returns broken JSON as a discarded value, which is handled below
  // like a non-object.
  const auto document = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    logging::error("nolvastats Cannot parse json");
    // Returning "null" rather than nothing keeps the Alerts member valid JSON when the file is
    // readable but unusable.
    return "null";
  }
  const auto found = document.find(member);
  if (found == document.end()) return "null";
  // ordered_json keeps the file's member order in the dumped text.
  return found->dump();
}

}  // namespace

std::string server_host_text(const std::string& hostname, const std::vector<std::vector<unsigned char>>& addresses) {
  std::string text;
  for (const auto& address : addresses) {
    if (const auto v4 = ipv4_of(address)) text = hostname + " (" + *v4 + ")";
  }
  return text;
}

std::optional<std::string> machine_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::vector<std::vector<unsigned char>> resolve_addresses(const std::string& hostname) {
  std::vector<std::vector<unsigned char>> addresses;
  // An empty name, as given when the host name is unavailable, skips the resolver.
  if (hostname.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  if (::getaddrinfo(hostname.c_str(), nullptr, &hints, &found) != 0) return addresses;
  // Frees the resolver's list on every path out of the function.
  const common::CPtr<addrinfo, ::freeaddrinfo> owned(found);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      const auto* bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
      // Copies the raw address bytes in network order, four for IPv4 and sixteen for IPv6 below.
      addresses.emplace_back(bytes, bytes + 4);
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      const auto* bytes = reinterpret_cast<const unsigned char*>(&in6->sin6_addr);
      addresses.emplace_back(bytes, bytes + 16);
    }
  }
  return addresses;
}

LogSize getlogsize(const std::string& root) {
  logging::info("getlogsize");
  LogSize size;
  long double bytes = 0;
  add_sizes(root, bytes, size.error);
  // Divides in long double before narrowing. The walk's error text stays in size.error, and the
  // sum reported is the partial one.
  size.megabytes = static_cast<double>(bytes / kBytesPerMegabyte);
  return size;
}

std::string statistics_reply(const Statistics& s) {
  const CountPair consumers = split_count(s.active_consumers);
  const CountPair topics = split_count(s.active_topics);

  // Each member appears only when its rule file was read, and the comma is added only when both
  // were. When neither file can be read the object is {}.
  std::string alerts = "{";
  if (s.consumer_alerts) alerts += "\"Consumer\":" + *s.consumer_alerts;
  if (s.producer_alerts) alerts += std::string(s.consumer_alerts ? "," : "") + "\"Producer\":" + *s.producer_alerts;
  alerts += "}";

  std::string out = "{\"ServerDetails\":{\"kafkabrokerhost\":\"";
  common::append_json_escaped(out, s.server_host);
  out += "\",\"kafkabrokerport\":" + std::to_string(s.brokerport);
  out += ",\"hostname\":\"";
  common::append_json_escaped(out, s.hostname);
  out += "\",\"kafkaLogFolderSize(MB)\":" + std::to_string(s.log_megabytes);
  // An empty group count becomes 0 so that the member still has a value.
  out += ",\"NumberofActiveGroups\":" + (s.active_groups.empty() ? std::string("0") : s.active_groups);
  out += ",\"NumberofActiveConsumers\":" + consumers.count;
  out += ",\"TotalConsumerBytesRead(Kb)\":" + consumers.kilobytes;
  out += ",\"NumberofActiveTopics\":" + topics.count;
  out += ",\"TotalProducerBytesWritten(Kb)\":" + topics.kilobytes;
  out += ",\"Alerts\":" + alerts;
  out += "},";
  // The details text is expected to carry both member names itself; when it is empty, both lists
  // are written empty.
  out += s.consumer_producer_details.empty() ? "\"ConsumerDetails\":[],\"ProducerDetails\":[]"
                                             : s.consumer_producer_details;
  out += ",";
  // The group details text leaves its array open, and the closing "]}" below ends both it and the
  // document. An empty result opens an empty array here, giving "GroupDetails":[].
  out += s.group_details.empty() ? "\"GroupDetails\":[" : s.group_details;
  out += "]}";
  return out;
}

http::Response CounterStore::nolvastats(const http::Request& request) {
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  logging::info("nolvastats");
  NolvaStats form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  Statistics s;
  if (const auto name = machine_host_name()) {
    s.hostname = *name;
  } else {
    logging::warn("nolvastats cannot retrieve hostname");
    s.hostname = kNoHostName;
  }
  // The port is read after fill_in_broker, so the port reported is whatever the form holds once
  // that call has run.
  fill_in_broker(form.brokerhost, form.brokerport);
  s.brokerport = form.brokerport;
  // The host name is asked for again here. On failure it is empty, which gives an empty broker
  // host text rather than the placeholder.
  const std::string name = machine_host_name().value_or("");
  s.server_host = server_host_text(name, resolve_addresses(name));
  // The walk's error is ignored: a partial sum is reported as the folder size.
  s.log_megabytes = std::llround(getlogsize(settings::KAFKA_ROOT).megabytes);

  // Only .bytes is kept and error texts are not looked at. Empty or comma-less bytes become zeros
  // in statistics_reply.
  s.active_consumers = registry("", kCountActiveConsumers).bytes;
  s.consumer_producer_details = registry("", kListConsumerProducerDetails).bytes;
  s.active_topics = registry("", kCountActiveTopics).bytes;
  s.active_groups = registry("", kCountActiveGroups).bytes;
  s.group_details = registry("", kListGroupDetails).bytes;

  // The file names are relative, so they are looked up in the process's current directory.
  s.consumer_alerts = rule_member_text("consumeralerts.json", "ConsumerAlerts");
  s.producer_alerts = rule_member_text("produceralerts.json", "ProducerAlerts");
  return exchange.reply(statistics_reply(s));
}

http::Response CounterStore::gettavroalgos(const http::Request& request) {
  logging::info("gettavroalgos");
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  Tavroalgos form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));
  // Host and port are joined as host:port. calltavrolist's text is returned as it is, including
  // its error object when the server cannot be reached.
  return exchange.reply(calltavrolist(form.tavroalgoserver + ":" + std::to_string(form.tavroport),
                                      form.tavromicroservice, form.tavrotoken));
}

}  // namespace admin
