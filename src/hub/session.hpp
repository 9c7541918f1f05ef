#pragma once
// The life of one dashboard page on "/ws": registration, the connection limit,
// dashboard passwords, the request and action lists, the page's own Kafka
// client and consumer, and removal.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "hub/hub.hpp"
#include "hub/messageclient.hpp"

namespace hub {

// What a session needs from the Kafka side; start-up wires the real ones and
// tests wire their own.
struct SessionServices {
  // The partition counts of a comma-separated topic list ("3,1,").
  std::function<std::string(const std::string& topics)> topic_partitions;
  // Opens the page's client and consumer with the secured (true) or plain variant.
  std::function<ClientMaster(bool secure)> open_client_master;
};
void set_session_services(SessionServices services);

// How long a refused page waits for its refusal frame before it is closed.
inline std::chrono::milliseconds kRefusalWait{2500};

// 1 (accepted) or 0: "name_password" is checked against the name's password
// file; texts without "_" and names without a file are accepted.
int Checkdashboardpassword(const std::string& password);

class PageSession {
 public:
  explicit PageSession(ConnPtr page);

  // Handles one request record. False when the session has ended (refused,
  // wrong password, or a record that is not a request).
  bool handle_record(const std::string& text);
  // The read failed: logs, removes the page with its Kafka part and closes it.
  void end(const std::string& error_text);

 private:
  void remove_page(bool with_kafka);

  ConnPtr page_;
  long long limit_ = 5;
  std::size_t holders_ = 0;  // pages holding a Kafka client, counted once
  bool have_request_ = false;
  std::string first_action_;
  std::string first_topic_;
};

}  // namespace hub
