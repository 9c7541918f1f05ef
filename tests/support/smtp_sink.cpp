/*
 * Runs the SMTP sink script as a ScriptPeer in a fresh folder and reads back what the script saved
 * there. Each message is read from a .json summary that names further files for the raw message
 * and for each part. messages loads these summaries in file-name order, and wait_for_messages
 * polls by counting them. A fixed port is held under an exclusive file lock for the sink's whole
 * life. The destructor stops the peer before it releases that lock and deletes the folder.
 */
#include "support/smtp_sink.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace testsupport {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Compares byte by byte after lower-casing, so "subject" matches "Subject"; names of different
  // lengths never match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> summary_files(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  // Sorting makes the message order follow file names rather than directory order.
  std::sort(files.begin(), files.end());
  return files;
}

// Maps the enum to the --security value the script takes; Plain and any unlisted value give
// "plain".
const char* security_name(SmtpSink::Security security) {
  switch (security) {
    case SmtpSink::Security::StartTls: return "starttls";
    case SmtpSink::Security::ImplicitTls: return "implicit";
    case SmtpSink::Security::Plain: break;
  }
  return "plain";
}

}  // namespace

std::optional<std::string> ReceivedMail::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> ReceivedMail::raw_header_lines() const {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line may end in CRLF or LF; the trailing CR is dropped before the empty check, so a bare
  // CRLF ends the header block. Folded continuation lines stay as separate lines. Without an empty
  // line, every line of the message is returned.
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

SmtpSink::SmtpSink(Options options) : folder_(make_temp_dir("strandix-smtp-sink")) {
  if (options.port != 0) {
    // The lock file name depends only on the port, for example
    // /tmp/strandix-loopback-port-465.lock, so every process asking for that port locks the same
    // file. flock blocks until the current holder closes it.
    const std::string lock_path = "/tmp/strandix-loopback-port-" + std::to_string(options.port) + ".lock";
    port_lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (port_lock_fd_ < 0 || ::flock(port_lock_fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock_path);
  }
  std::vector<std::string> args = {"--out", folder_, "--port", std::to_string(options.port), "--security",
                                   security_name(options.security)};
  // Certificate and key go to the script only in the TLS modes; login arguments only when a user
  // name is set.
  if (options.security != Security::Plain) {
    args.insert(args.end(), {"--cert", options.cert_file, "--key", options.key_file});
  }
  if (!options.username.empty()) args.insert(args.end(), {"--user", options.username, "--password", options.password});
  peer_ = std::make_unique<ScriptPeer>("smtp_sink.py", std::move(args), folder_);
}

SmtpSink::~SmtpSink() {
  peer_.reset();  // stops the sink before the port is handed on
  // Closing the descriptor releases the flock, which lets a waiting process take the port.
  if (port_lock_fd_ >= 0) ::close(port_lock_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<ReceivedMail> SmtpSink::messages() const {
  std::vector<ReceivedMail> mails;
  for (const std::string& file : summary_files(folder_)) {
    // Bad JSON or a missing member throws from parse or at. Each header is stored as a two-element
    // array of name and value.
    const auto summary = nlohmann::json::parse(read_file(file));
    ReceivedMail mail;
    mail.mail_from = summary.at("mail_from").get<std::string>();
    mail.rcpt_tos = summary.at("rcpt_tos").get<std::vector<std::string>>();
    for (const auto& h : summary.at("headers")) mail.headers.emplace_back(h.at(0), h.at(1));
    mail.raw = read_file(summary.at("raw_file").get<std::string>());
    mail.tls = summary.at("tls").get<bool>();
    mail.login = summary.at("login").get<std::string>();
    for (const auto& p : summary.at("parts")) {
      mail.parts.push_back({p.at("content_type").get<std::string>(), p.at("filename").get<std::string>(),
                            read_file(p.at("data_file").get<std::string>())});
    }
    mails.push_back(std::move(mail));
  }
  return mails;
}

bool SmtpSink::wait_for_messages(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts only summary files, so a message counts as received once its summary file exists.
  while (summary_files(folder_).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int SmtpSink::connections() const {
  const std::string text = read_file(folder_ + "/connections.txt");
  // Counts one line per accepted connection; a missing file reads as empty and gives 0.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace testsupport
