#pragma once
// The request record a dashboard page sends, and the two text lists the
// session makes of it for the polling loop, the engines and the actions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hub {

struct Messageclient {
  std::string Topic;
  std::string Topictype;
  std::int64_t Secure = 0;
  std::string Nolvatoken;
  std::string Consumerid;
  std::string Offset;
  std::string RollbackOffset;
  std::string Groupid;
  std::string Topicid;
  std::string Action;
  std::string Emails;
  std::int64_t Mainriskhours = 0;
  std::int64_t Filenumber = 0;
  std::int64_t Maxfilenumber = 0;
  std::string Kafkatopic;
  std::string Dashboardpassword;
  std::int64_t Background = 0;
  std::int64_t Hyperprediction = 0;
  std::vector<std::string> Data;
};

struct ParsedMessage {
  std::optional<Messageclient> record;
  std::string error;  // why the text is not a request record
};

// Reads a record: keys match without regard to case, unknown keys are ignored,
// null leaves a field empty, and a value of the wrong JSON type is an error.
ParsedMessage parse_messageclient(std::string_view text);

// The record as compact JSON with its members in declaration order.
std::string serialize_messageclient(const Messageclient& record);

// The 11 texts of the request list. `partition_counts` is item 7 and
// `rollback` item 8 (already throttled).
std::vector<std::string> request_list(const Messageclient& record, const std::string& client_address,
                                      const std::string& partition_counts, const std::string& rollback);

// The 11 texts a record with data contributes to an action list.
std::vector<std::string> action_texts(const Messageclient& record);

// Item 8 of the request list: the requested roll-back, or the limit when the
// request asks for more. Sets `throttled` when the limit applied.
std::string throttle_rollback(const std::string& requested, const std::string& limit, bool& throttled);

}  // namespace hub
