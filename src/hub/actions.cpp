/*
 * Carries out the dashboard's Save action. doAction checks the action list, may create a Kafka
 * topic and write the page's request record to it, and then starts doSave on a detached thread.
 * Under a per-file lock, doSave has checkFiletime prune old data files and decide whether the file
 * starts again, then appends the rows. After the lock is released, doSave mails the file through
 * doEmail. data_file_name fixes the path that both the lock key and checkFiletime use.
 */
#include "hub/actions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "common/file_text.hpp"
#include "common/path_lock.hpp"
#include "common/safe_names.hpp"
#include "kafka/admin.hpp"
#include "kafka/shared.hpp"
#include "logging/cloud_logs.hpp"
#include "logging/log.hpp"
#include "mainemail/mainemail.hpp"

namespace hub {
namespace {

// Positions in the action list.
constexpr std::size_t kActionListSize = 13;
// These are indexes into the 13-text action list that doAction receives.
constexpr std::size_t kTopicAt = 1;
constexpr std::size_t kActionAt = 2;
constexpr std::size_t kRowsAt = 4;
constexpr std::size_t kEmailsAt = 5;
constexpr std::size_t kHoursAt = 6;
constexpr std::size_t kKafkaTopicAt = 7;
constexpr std::size_t kFileNumberAt = 9;
constexpr std::size_t kRequestAt = 10;
constexpr std::size_t kMaxFileNumberAt = 12;

constexpr mode_t kDataFileMode = 0644;
constexpr const char* kSaveMailHeader = "Vexo";

// Always returns at least one piece and keeps empty ones: "a;;b" gives {"a","","b"} and the empty
// text gives {""}, so pieces.front() in parse_email_list always exists.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// A page's topic names its data file, so only plain names make one.
bool plain_topic(const std::string& topic, std::string_view who) {
  if (common::is_plain_name(topic)) return true;
  logging::error(std::string(who) + " Topic is not a plain name, no data file written: " + topic);
  return false;
}

// The text of one piece of the e-mail list after its name, up to the next "=".
std::string piece_value(const std::string& piece, std::string_view name) {
  // Callers check the prefix first; the value stops at the next '=', so "subject=Hi=x" gives "Hi".
  const std::string rest = piece.substr(name.size());
  return rest.substr(0, rest.find('='));
}

}  // namespace

std::string data_file_name(const std::string& topic, int port) {
  return std::string(kDataFolder) + "/" + topic + "_" + std::to_string(port) + ".csv";
}

EmailList parse_email_list(const std::string& emails) {
  EmailList list;
  const auto pieces = split(emails, ':');
  // The recipients are the comma-separated text before the first ':', so
  // "a@x,b@y:subject=S:body=B" gives two recipients, subject S and body B; a ':' inside the body
  // starts a new piece and cuts the body short.
  list.recipients = split(pieces.front(), ',');
  // Without "subject=" anywhere, a "body=" piece is ignored and both defaults stay.
  if (emails.find("subject=") == std::string::npos) return list;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].starts_with("subject=")) list.subject = piece_value(pieces[i], "subject=");
    else if (pieces[i].starts_with("body=")) list.body = piece_value(pieces[i], "body=");
  }
  return list;
}

std::string age_text(std::chrono::nanoseconds age) {
  using namespace std::chrono;
  std::string sign;
  // The magnitude in unsigned nanoseconds, so the most negative age stays exact.
  unsigned long long ns = static_cast<unsigned long long>(age.count());
  if (age.count() < 0) {
    sign = "-";
    ns = 0ULL - ns;
  }
  auto with_fraction = [](unsigned long long whole, unsigned long long fraction, int digits) {
    std::string text = std::to_string(whole);
    if (fraction == 0) return text;
    std::string frac = std::to_string(fraction);
    // Left-pads the fraction to its full width before trailing zeros go: 250000000 of 9 digits
    // trims to "25", while 5 of 3 digits becomes "005", so 1005 ns reads as 1.005.
    frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    return text + "." + frac;
  };
  if (ns == 0) return "0s";
  if (ns < 1'000ULL) return sign + std::to_string(ns) + "ns";
  if (ns < 1'000'000ULL) return sign + with_fraction(ns / 1'000, ns % 1'000, 3) + "\xC2\xB5s";
  if (ns < 1'000'000'000ULL) return sign + with_fraction(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
  const unsigned long long total_seconds = ns / 1'000'000'000ULL;
  // Hours are not folded into days: 93787.25 s gives 26 hours, 1563 % 60 = 3 minutes and 7.25
  // seconds, which is "26h3m7.25s"; once hours show, a zero minute count still shows as "0m".
  const unsigned long long hours = total_seconds / 3600;
  const unsigned long long minutes = total_seconds / 60 % 60;
  const std::string seconds = with_fraction(total_seconds % 60, ns % 1'000'000'000ULL, 9) + "s";
  if (hours > 0) return sign + std::to_string(hours) + "h" + std::to_string(minutes) + "m" + seconds;
  if (minutes > 0) return sign + std::to_string(minutes) + "m" + seconds;
  return sign + seconds;
}

void deletefiles(const std::string& filehours) {
  const auto hours = static_cast<double>(algoutils::to_number(filehours));
  std::error_code error;
  std::filesystem::directory_iterator entries(kDataFolder, error);
  if (error) {
    logging::error(std::string("deletefiles open ") + kDataFolder + ": " + error.message());
    return;
  }
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : entries) {
    const auto changed = entry.last_write_time(error);
    // An entry whose change time cannot be read is skipped, not deleted.
    if (error) continue;
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now - changed);
    // Only entries strictly older than the limit are removed; an age equal to it is kept.
    if (std::chrono::duration<double, std::ratio<3600>>(age).count() <= hours) continue;
    if (!std::filesystem::remove(entry.path(), error) && error) {
      logging::error("deletefiles " + error.message());
      continue;
    }
    logging::print_line("Deleting " + entry.path().filename().string() + " which is " + age_text(age) + " old");
  }
}

DataFile checkFiletime(const std::string& filehours, const std::string& topic, std::int64_t filenum,
                       std::int64_t maxfilenum) {
  // Pruning runs first, so a file that was just aged out counts as missing and starts again with
  // its header.
  deletefiles(filehours);
  if (!plain_topic(topic, "checkFiletime")) return {};
  DataFile file{data_file_name(topic, settings::strandix_address().port), false};
  std::error_code ignored;
  // With maxfilenum 5, filenum 4 keeps the file and reports whether it exists, while filenum 5 or
  // more deletes it, so exists stays false and the header row is written again.
  if (filenum < maxfilenum) {
    file.exists = std::filesystem::exists(file.name, ignored);
  } else {
    // The file starts again, with its header.
    std::filesystem::remove(file.name, ignored);
  }
  return file;
}

void doSave(const std::string& topic, const std::string& data, ConnPtr, const std::string& filehours,
            const std::string& filenum, const std::string& emails, const std::string&,
            const std::string& maxfilenum) {
  logging::info("doSave");
  if (!plain_topic(topic, "doSave")) return;
  std::string name;
  {
    // Saves to one file take turns, so the rows of each stay together and
    // only the first save of a file writes the header.
    std::lock_guard file_lock(common::path_lock(data_file_name(topic, settings::strandix_address().port)));
    // The lock above is keyed by the same data_file_name that checkFiletime returns, so saves of
    // one topic take turns through pruning, restarting, opening and writing, while other topics
    // proceed in parallel.
    const DataFile file =
        checkFiletime(filehours, topic, algoutils::to_number(filenum), algoutils::to_number(maxfilenum));
    // An empty name means the topic was not a plain name.
    if (file.name.empty()) return;
    name = file.name;
    // O_APPEND puts each write at the current end of the file; O_CREAT makes a missing file with
    // mode 0644, less the umask.
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kDataFileMode);
    if (fd < 0) {
      logging::error("doSave Cannot open file");
      return;
    }
    const auto rows = split(data, ';');
    std::string text;
    // For an existing file rows[0], the header, is skipped: data "h;r1;r2" appends "r1\nr2\n",
    // while a new file also gets "h\n".
    for (std::size_t i = file.exists ? 1 : 0; i < rows.size(); ++i) {
      text += rows[i];
      text += '\n';
    }
    // One write per save: the rows reach the file together.
    const bool written = common::write_all(fd, text);
    ::close(fd);
    if (!written) {
      logging::error("doSave Cannot write to file");
      return;
    }
  }
  // Mailing happens outside the lock, so a slow mail does not hold up the next save of the file,
  // and it happens only after a successful write.
  doEmail(name, emails);
}

void doEmail(const std::string& filename, const std::string& emails) {
  const EmailList list = parse_email_list(emails);
  for (const std::string& address : list.recipients) {
    // Empty entries, e.g. from "a@x,,b@y" or a trailing comma, are skipped.
    if (address.empty()) continue;
    // A failed mail is logged by the sender; the other addresses still get theirs.
    mainemail::SendEmailSimple(address, list.body, kSaveMailHeader, list.subject, filename);
  }
}

std::string createtopicsfast(const std::string& topic, std::int32_t numpartitions, std::int16_t replicationfactor) {
  const std::string& servers = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  kafka::AdminOpenResult opened;
  if (kafka::Mainproducerconfig) {
    opened = kafka::open_cluster_admin(servers, *kafka::Mainproducerconfig);
  } else {
    opened.error = "no Kafka connection was opened";
  }
  if (!opened.admin) {
    const std::string line = logging::console_line(logging::Level::Error, "createtopicsfast - " + opened.error);
    logging::print_line(line);
    // The failure line goes to the console and, when a log stream topic is configured, also to
    // that topic as a record with this service's host and port.
    if (!settings::LOGSTREAMTOPIC.empty()) {
      const settings::Address address = settings::strandix_address();
      logging::Writenolvacloudlogs(servers, settings::LOGSTREAMTOPIC,
                                   logging::log_record(line, "NOLVA", address.host, address.port, servers));
    }
    return {};
  }
  // A failed creation is only warned about; doAction still writes the request record afterwards.
  if (const std::string error = opened.admin->create_topic(topic, numpartitions, replicationfactor); !error.empty()) {
    logging::warn("createtopicsfast - " + topic + " - " + error);
  }
  return {};
}

void doAction(TextList actions, ConnPtr page) {
  // Anything but a complete Save list is dropped without a log line.
  if (actions.size() < kActionListSize || actions[kActionAt] != "Save") return;

  std::string maintopic;
  if (const std::string& kafkatopic = actions[kKafkaTopicAt]; !kafkatopic.empty()) {
    const auto pieces = split(kafkatopic, ',');
    // "orders,6" creates orders with 6 partitions and a bare "orders" uses kSaveTopicPartitions;
    // any other shape leaves maintopic empty and creates nothing.
    if (pieces.size() == 2) {
      maintopic = pieces[0];
      createtopicsfast(maintopic, static_cast<std::int32_t>(algoutils::to_number(pieces[1])), kSaveTopicReplication);
    } else if (pieces.size() == 1) {
      maintopic = pieces[0];
      createtopicsfast(maintopic, kSaveTopicPartitions, kSaveTopicReplication);
    }
    // The request record is written to the topic unless it is the literal "invalid".
    if (actions[kRequestAt] != "invalid") {
      logging::Writedatatokafka(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, maintopic, actions[kRequestAt]);
    }
  }

  // std::thread copies each argument, so the save keeps its own texts after actions is gone; the
  // thread is detached and nothing waits for it.
  std::thread(doSave, actions[kTopicAt], actions[kRowsAt], std::move(page), actions[kHoursAt], actions[kFileNumberAt],
              actions[kEmailsAt], maintopic, actions[kMaxFileNumberAt])
      .detach();
}

}  // namespace hub
