/*
 * Runs one registry operation per Opendb call. The JSON payload is parsed, the store environment
 * named by dbname is opened, and a Context bundling both with the key is handed to the operation
 * function picked by the numeric code. Any failure on the way, whether thrown or returned, is
 * logged and becomes an empty DbResult. Console buffers an operation's lines, and flush replays
 * them to the log in the order they were collected.
 */
#include "nolvadb/nolvadb.hpp"

#include <exception>
#include <string>

#include "logging/log.hpp"
#include "nolvadb/ops.hpp"

namespace nolvadb {

// Clearing after printing means a second flush prints nothing, so an early flush followed by
// FlushOnExit does not repeat lines.
void Console::flush() {
  for (auto& [kind, text] : lines_) {
    switch (kind) {
      case Kind::Info: logging::info(text); break;
      case Kind::Warn: logging::warn(text); break;
      case Kind::Error: logging::error(text); break;
      case Kind::Bare: logging::print_line(text); break;
    }
  }
  lines_.clear();
}

namespace {

// Codes of a shared family pass the code on so the family can pick its variant. An unknown code
// gives an empty result and logs nothing.
DbResult dispatch(Context& ctx, int code) {
  switch (code) {
    case 5: return subscribe_consumer(ctx);
    case 51: return create_topic(ctx);
    case 511: return get_topic_producer(ctx);
    case 6: return set_consumer_active(ctx);
    case 8:
    case 81:
    case 82: return count_active(ctx, code);
    case 83: return list_group_details(ctx);
    case 9: return list_consumer_producer_details(ctx);
    case 11:
    case 14:
    case 33:
    case 331:
    case 34:
    case 36: return set_active_flag(ctx, code);
    case 131: return check_active(ctx);
    case 15: return modify_topic(ctx);
    case 16: return modify_consumer(ctx);
    case 18: return check_topic_exists(ctx);
    case 19: return create_group(ctx);
    case 20: return check_group_exists(ctx);
    case 23: return find_group_by_name(ctx, false);
    case 231: return find_group_by_name(ctx, true);
    case 241: return get_group_topic(ctx);
    case 242: return get_topic_producer_id(ctx);
    case 30: return sync_secret(ctx);
    case 32: return list_active(ctx, true);
    case 321: return list_active(ctx, false);
    default: return {};
  }
}

}  // namespace

DbResult Opendb(std::string_view dbname, std::string_view bkname, int doupdate, std::string_view alginfo) {
  try {
    const Payload payload = Payload::parse(alginfo);
    logging::info("Opendb nolvadb");
    std::string error;
    auto env = store::open_env(dbname, error);
    if (!env) {
      logging::error("Opendb nolvadb - " + error);
      return {};
    }
    // Context only refers to payload, env and the caller's views, so it is valid just for this
    // call.
    Context ctx{dbname, *env, bkname, payload};
    return dispatch(ctx, doupdate);
  } catch (const std::exception& e) {
    logging::error(std::string("Opendb nolvadb - ") + e.what());
  } catch (...) {
    logging::error("Opendb nolvadb - unknown failure");
  }
  return {};
}

}  // namespace nolvadb
