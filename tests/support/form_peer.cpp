/*
 * Runs form_peer.py through ScriptPeer in a private temporary folder, then reads back the requests
 * the script appends to requests.jsonl, one JSON object per line.
 */
#include "support/form_peer.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.hpp"

namespace testsupport {

std::string RecordedRequest::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

FormPeer::FormPeer(std::string cookie, std::string reply, bool truncate) : folder_(make_temp_dir("strandix-form-peer")) {
  std::vector<std::string> args = {"--out", folder_, "--cookie", cookie, "--reply", reply};
  if (truncate) args.push_back("--truncate");
  peer_ = std::make_unique<ScriptPeer>("form_peer.py", std::move(args), folder_);
}

// The peer is stopped before its folder is removed. Removal errors are ignored, so the destructor
// never throws.
FormPeer::~FormPeer() {
  peer_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string FormPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<RecordedRequest> FormPeer::requests() const {
  std::vector<RecordedRequest> out;
  // Each call rereads the whole file, so it returns every request recorded so far. A line missing
  // a field makes at() throw.
  std::istringstream lines(read_file(folder_ + "/requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are skipped, since an empty string is not valid JSON.
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    RecordedRequest r;
    r.method = j.at("method").get<std::string>();
    r.path = j.at("path").get<std::string>();
    r.headers = j.at("headers").get<std::map<std::string, std::string>>();
    r.body = j.at("body").get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace testsupport
