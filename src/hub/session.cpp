/*
 * Runs the hub side of one dashboard page: a PageSession registers the page in the hub's per-page
 * maps, checks each record against the connection limit and an optional dashboard password, and
 * turns records into the request and action lists the loops read. Only the first accepted record
 * builds a request list and may open a Kafka client through the injected SessionServices; later
 * records with data only add action lists that begin with the first record's action and topic.
 * Removal clears the page from the hub maps and, when asked, its client entry. The services sit
 * behind a mutex so they can be replaced while sessions run.
 */
#include "hub/session.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sodium.h>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "common/safe_names.hpp"
#include "logging/log.hpp"

namespace hub {
namespace {

// Guards services; callers take a copy so the functions run without holding this lock.
std::mutex services_mutex;
SessionServices services;

SessionServices current_services() {
  std::lock_guard lock(services_mutex);
  return services;
}

// Builds the JSON reply a refused page receives, with the configured limit written into the
// message.
std::string refusal_text(long long limit) {
  const std::string l = std::to_string(limit);
  return "{\"STRANDIXERROR\":\"Looks there are too many people connected to Strandix.  Maximum connection is set to " +
         l +
         ".  Your Admin or DevOps can increase this limit or setup another instance of Strandix to balance the load "
         "or you can wait few minutes to see if someone disconnects.  Please contact your administator.\"}";
}

// Different lengths return at once; equal lengths are compared in constant time, so the time taken
// does not show how many leading bytes matched.
bool equal_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void set_session_services(SessionServices s) {
  std::lock_guard lock(services_mutex);
  services = std::move(s);
}

// Splits at the first '_' into name and password, the password ending at the next '_' if any:
// "ops_secret_x" checks "secret" against ops.txt. The file's whole content, including any trailing
// newline, must equal that text byte for byte.
int Checkdashboardpassword(const std::string& password) {
  const auto first = password.find('_');
  if (first == std::string::npos) return 1;
  const std::string name = password.substr(0, first);
  const auto second = password.find('_', first + 1);
  const std::string given = password.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                     : second - first - 1);
  // The name becomes part of a file name: only plain names may.
  if (!common::is_plain_name(name)) {
    logging::error("Checkdashboardpassword Invalid dashboard name");
    return 0;
  }
  std::ifstream in("./strandix/views/externaldashboardpasswords_for_nginx/" + name + ".txt", std::ios::binary);
  // An unreadable file is treated the same as a missing one.
  if (!in) return 1;
  std::ostringstream content;
  content << in.rdbuf();
  if (equal_constant_time(content.str(), given)) return 1;
  logging::error("Checkdashboardpassword Invalid Dashboard password");
  return 0;
}

// Registers the page as connected, idle and with an empty reply before any record arrives, then
// counts under the shared lock the map entries that hold a client. That count is taken once, so
// pages that join later do not change this session's limit check.
PageSession::PageSession(ConnPtr page) : page_(std::move(page)) {
  Hub& h = hub();
  h.clients.SetSock(page_, true);
  h.processing.SetSock(page_, kIdle);
  h.broadcastjson.SetSock(page_, "");

  // An empty MAXSTRANDIXCONNECTIONS keeps the default limit of 5.
  if (!settings::MAXSTRANDIXCONNECTIONS.empty()) limit_ = algoutils::to_number(settings::MAXSTRANDIXCONNECTIONS);
  std::shared_lock lock(h.mutex);
  for (const auto& [conn, master] : h.mainclientmastermap) {
    if (master.Client) ++holders_;
  }
}

bool PageSession::handle_record(const std::string& text) {
  ParsedMessage parsed = parse_messageclient(text);
  if (!parsed.record) {
    end(parsed.error);
    return false;
  }
  const Messageclient& m = *parsed.record;
  Hub& h = hub();
  const std::string& address = page_->client_address();
  const std::string limit = std::to_string(limit_);
  const std::string people = std::to_string(holders_ + 1);

  // The +1 is this page: with a limit of 5 and 5 holders counted at registration, 5 < 6 refuses
  // it.
  if (limit_ < static_cast<long long>(holders_) + 1) {
    logging::warn("handleConnections TOO many connections.  MAX conenctions=" + limit + ", there are more than " +
                  limit);
    {
      // The refusal text and the reply-ready state are set together under the writer lock, so the
      // broadcast loop never sees one without the other.
      std::unique_lock lock(h.mutex);
      h.broadcastjson.UpdateKeySock(page_, refusal_text(limit_));
      h.processing.UpdateKeySock(page_, kReplyReady);
    }
    // Gives the broadcast loop time to send the refusal before the page's entries are removed; the
    // client map entry is left alone.
    std::this_thread::sleep_for(kRefusalWait);
    remove_page(false);
    page_->close();
    return false;
  }
  logging::info("handleConnections There are " + people + " people connected. Max connections allowed is: " + limit);

  // Only a non-empty Dashboardpassword is checked; a rejected one closes the page and also drops
  // its client entry.
  if (!m.Dashboardpassword.empty() && Checkdashboardpassword(m.Dashboardpassword) == 0) {
    page_->close();
    remove_page(true);
    return false;
  }

  // The first record decides what the page streams; later records with data
  // each store one action list: the first record's action and topic, then theirs.
  if (!m.Data.empty()) {
    TextList actions;
    // A first record with Action "a" and Topic "t" followed by a record with data stores {"a","t",
    // then that record's 11 texts}; data in the first record itself stores only its own 11 texts,
    // since have_request_ is still false then.
    if (have_request_) {
      actions = {first_action_, first_topic_};
    }
    for (auto& t : action_texts(m)) actions.push_back(std::move(t));
    h.clientsinfodata.SetSock(page_, std::move(actions));
  }
  // Later records stop here: request list, roll-back throttling and client opening happen once per
  // session.
  if (have_request_) return true;
  have_request_ = true;
  first_action_ = m.Action;
  first_topic_ = m.Topic;

  const SessionServices svc = current_services();
  // Without a topic_partitions service the counts item is empty.
  const std::string counts = svc.topic_partitions ? svc.topic_partitions(m.Topic) : std::string();
  logging::print_line(m.Secure == 1 ? "SECURE" : "NOT SECURE");
  // Writes the default cap of 200 into the shared settings, so later sessions see it too.
  if (settings::MAXROLLBACK.empty()) settings::MAXROLLBACK = "200";
  bool throttled = false;
  const std::string rollback = throttle_rollback(m.RollbackOffset, settings::MAXROLLBACK, throttled);
  if (throttled) {
    logging::warn("handleConnections Throttling Rollback offset=" + m.RollbackOffset + " to " + settings::MAXROLLBACK);
  }
  TextList request = request_list(m, address, counts, rollback);
  logging::info("handleConnections clientsinfo");

  bool has_client = false;
  {
    // A page whose entry already holds a client keeps it and opens no new one.
    std::shared_lock lock(h.mutex);
    auto it = h.mainclientmastermap.find(page_);
    has_client = it != h.mainclientmastermap.end() && it->second.Client != nullptr;
  }
  if (!has_client) {
    // Without an open_client_master service an empty ClientMaster is stored, which the holder
    // count ignores because its Client is null.
    ClientMaster master = svc.open_client_master ? svc.open_client_master(m.Secure == 1) : ClientMaster{};
    {
      std::unique_lock lock(h.mutex);
      h.mainclientmastermap[page_] = std::move(master);
    }
    const std::string how = m.Secure == 1 ? "handleConnections Registering new web client on SECURE/TLS websocket using IP: "
                                          : "handleConnections Registering new web client on NON-SECURE websocket using IP: ";
    logging::info(how + address + " Streaming Topic=" + m.Topic + ", TopicType=" + m.Topictype);
  }
  // Stored after the client entry is in place, so the request list never appears without its
  // page's client entry.
  h.clientsinfo.SetSock(page_, std::move(request));
  return true;
}

void PageSession::end(const std::string& error_text) {
  const std::string& address = page_->client_address();
  logging::warn("handleConnections " + error_text + " from IP: " + address);
  // The count logged includes this page.
  logging::info("handleConnections Removing connection. There are " + std::to_string(holders_ + 1) +
                " people connected. Max connections allowed is: " + std::to_string(limit_));
  remove_page(true);
  page_->close();
}

// Clears the page from all five per-page maps; with_kafka also erases its client entry under the
// writer lock.
void PageSession::remove_page(bool with_kafka) {
  Hub& h = hub();
  if (with_kafka) {
    // The handles close when their last user lets go; the emptied entry no
    // longer counts against the limit, and dropping it keeps the map bounded.
    std::unique_lock lock(h.mutex);
    h.mainclientmastermap.erase(page_);
  }
  h.clients.RemoveSock(page_);
  h.clientsinfo.RemoveSock(page_);
  h.clientsinfodata.RemoveSock(page_);
  h.broadcastjson.RemoveSock(page_);
  h.processing.RemoveSock(page_);
}

}  // namespace hub
