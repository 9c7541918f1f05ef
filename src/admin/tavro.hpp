#pragma once
// The algorithm server's list service: which topics to create, and with what
// model metadata.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// The reply of calltavrolist when the server cannot be reached or read.
inline constexpr std::string_view kTavroUnreachable = R"({"ERROR":"Cannot connect to TAVRO server.  Check your URL."})";

// The list service's URL: hostport + "/" + microservice + "/?listalgoinfo=" +
// token, without the microservice part when it is empty. The microservice and
// the token are URL-encoded, so neither can add path segments or parameters.
std::string tavro_list_url(std::string_view hostport, std::string_view microservice, std::string_view token);

// GETs the list from the algorithm server at `hostport` (scheme, host and
// port) and returns the reply body whatever its status; kTavroUnreachable when
// the request fails; empty text when `hostport` is empty. Blocks up to
// settings::http_client_timeout.
std::string calltavrolist(const std::string& hostport, const std::string& microservice,
                          const std::string& tavrotoken);

// One entry of the list.
struct TopicStruct {
  std::int64_t Topic = 0;
  std::string Name;
  std::string DependentVariable;
  std::string IndependentVariables;
};

// The entries of a JSON array of objects, member names matched without regard
// to letter case; anything else (an error object, broken JSON) gives no entries.
std::vector<TopicStruct> parse_topic_list(std::string_view text);

}  // namespace admin
