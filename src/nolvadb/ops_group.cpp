// Consumer-group records (operations 19, 20, 23, 231, 241).
#include <optional>
#include <string>

#include "common/json_text.hpp"
#include "nolvadb/ops.hpp"

namespace nolvadb {

// The bucket name comes from the payload's Groupid. The result is always empty, so a failed bucket
// creation shows up only in the log.
DbResult create_group(Context& ctx) {
  const Payload& p = ctx.payload;
  const std::string bucket = p.text("Groupid");
  Console out;
  FlushOnExit flush{out};
  store::update(ctx.env, [&](store::Txn& txn) {
    out.clear();
    try {
      txn.create_bucket(bucket);
    } catch (const store::StoreError& e) {
      out.error(std::string("Opendb nolvadb - ") + e.what());
      return false;
    }
    auto put = [&](std::string_view key, std::string_view value) { txn.put(bucket, key, value); };
    put("Groupid", bucket);
    put("Companyname", p.text("Companyname"));
    put("Contactname", p.text("Contactname"));
    put("Contactemail", p.text("Contactemail"));
    put("Location", p.text("Location"));
    put("Topic", p.text("Algotopic"));
    put("Description", p.text("Description"));
    put("Created", p.text("Created"));
    put("Brokerhost", p.text("Brokerhost"));
    put("Brokerport", decimal(p.whole("Brokerport")));
    // Isactive "1" lets the group be counted by the active-group count.
    put("Isactive", "1");
    put("Groupname", p.text("Groupname"));
    return true;
  });
  return {};
}

// An empty result means the group exists; otherwise the bytes hold a JSON error object.
DbResult check_group_exists(Context& ctx) {
  const std::string bucket(ctx.bkname);
  Console out;
  FlushOnExit flush{out};
  return store::view(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (txn.bucket_exists(bucket)) return DbResult{};
    out.error("Opendb nolvadb group does not exist");
    return DbResult{"", R"({"ERROR":"Group does not exist.  Create a group first."})"};
  });
}

// Walks the GroupId- buckets comparing Groupname with bkname. Empty names are skipped, so an empty
// bkname never matches, and the last match walked wins. With id_only the answer is the bucket
// name; otherwise it is a JSON status object.
DbResult find_group_by_name(Context& ctx, bool id_only) {
  const std::string_view wanted = ctx.bkname;
  struct Match {
    std::string bucket;
    std::string name;
  };
  std::optional<Match> match = store::view(ctx.env, [&](store::Txn& txn) {
    std::optional<Match> last;
    txn.for_each_bucket([](const std::string& name) { return contains(name, kGroupMark); },
                        [&](const std::string& name, const store::Fields& f) {
                          const std::string_view group_name = f.text("Groupname");
                          if (!group_name.empty() && group_name == wanted) last = Match{name, std::string(group_name)};
                        });
    return last;
  });
  // No matching group gives an empty result.
  if (!match) return {};
  if (id_only) return {"", match->bucket};
  common::JsonWriter w;
  w.begin_object()
      .key("Status").string("Group name already exists")
      .key("Groupid").string(match->bucket)
      .key("Groupname").string(match->name)
      .end_object();
  return {"", w.take()};
}

DbResult get_group_topic(Context& ctx) {
  const std::string bucket(ctx.bkname);
  // Answers with the Topic field of the bucket named by bkname.
  return store::view(ctx.env, [&](store::Txn& txn) { return DbResult{"", txn.text(bucket, "Topic")}; });
}

}  // namespace nolvadb
