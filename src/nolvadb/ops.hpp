#pragma once
// Internal to nolvadb: what the operation families share.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nolvadb/nolvadb.hpp"
#include "nolvadb/payload.hpp"
#include "nolvadb/store.hpp"

namespace nolvadb {

// Console lines of one operation. A write transaction's body may run more than
// once (the map is grown and the body retried), so its lines are collected and
// printed once the transaction has ended.
class Console {
 public:
  void info(std::string text) { lines_.emplace_back(Kind::Info, std::move(text)); }
  void warn(std::string text) { lines_.emplace_back(Kind::Warn, std::move(text)); }
  void error(std::string text) { lines_.emplace_back(Kind::Error, std::move(text)); }
  // A line written as it is, without time and level.
  void bare(std::string text) { lines_.emplace_back(Kind::Bare, std::move(text)); }
  void clear() { lines_.clear(); }
  void flush();

 private:
  enum class Kind { Info, Warn, Error, Bare };
  std::vector<std::pair<Kind, std::string>> lines_;
};

// Prints the collected console lines however the operation ends.
struct FlushOnExit {
  Console& out;
  ~FlushOnExit() { out.flush(); }
};

struct Context {
  std::string_view dbname;
  store::Env& env;
  std::string_view bkname;
  const Payload& payload;
};

// Whole number in decimal, "-" when negative, no leading zeros.
inline std::string decimal(std::int64_t n) { return std::to_string(n); }

inline bool contains(std::string_view name, std::string_view marker) {
  return name.find(marker) != std::string_view::npos;
}

inline constexpr std::string_view kTopicMark = "TopicId-";
inline constexpr std::string_view kConsumerMark = "ConsumerId-";
inline constexpr std::string_view kGroupMark = "GroupId-";

// Operation families.
// The details a modify request may change on a topic or consumer record: the
// non-empty contact and broker texts, the broker port when given, and "Updated".
void put_changed_details(store::Txn& txn, const std::string& bucket, const Payload& p);

DbResult create_topic(Context& ctx);          // 51
DbResult get_topic_producer(Context& ctx);    // 511
DbResult get_topic_producer_id(Context& ctx); // 242
DbResult modify_topic(Context& ctx);          // 15
DbResult check_topic_exists(Context& ctx);    // 18

DbResult subscribe_consumer(Context& ctx);    // 5
DbResult set_consumer_active(Context& ctx);   // 6
DbResult modify_consumer(Context& ctx);       // 16

DbResult create_group(Context& ctx);          // 19
DbResult check_group_exists(Context& ctx);    // 20
DbResult find_group_by_name(Context& ctx, bool id_only);  // 23, 231
DbResult get_group_topic(Context& ctx);       // 241

DbResult set_active_flag(Context& ctx, int code);  // 11, 14, 33, 331, 34, 36
DbResult check_active(Context& ctx);               // 131

DbResult count_active(Context& ctx, int code);  // 8, 81, 82
DbResult list_group_details(Context& ctx);       // 83
DbResult list_consumer_producer_details(Context& ctx);  // 9
DbResult list_active(Context& ctx, bool consumers);     // 32, 321

DbResult sync_secret(Context& ctx);  // 30

}  // namespace nolvadb
