// Activation switches and presence checks (11, 14, 33, 331, 34, 36, 131).
#include <string>

#include "nolvadb/ops.hpp"

namespace nolvadb {

// Sets or checks the "Isactive" field of a named bucket. set_active_flag writes "1" for codes 14,
// 34 and 36 and "0" for every other code, and it writes only when the bucket exists. A missing
// bucket leaves the store unchanged and logs a message chosen by the code. check_active reads the
// field and answers "OK" only when it holds exactly "1".
DbResult set_active_flag(Context& ctx, int code) {
  const std::string bucket(ctx.bkname);
  const bool activate = code == 14 || code == 34 || code == 36;
  Console out;
  FlushOnExit flush{out};
  bool found = false;
  store::update(ctx.env, [&](store::Txn& txn) {
    // The console is cleared at the start of each run of the lambda, so only the messages of the
    // last run remain.
    out.clear();
    found = txn.bucket_exists(bucket);
    if (found) {
      txn.put(bucket, "Isactive", activate ? "1" : "0");
      return true;
    }
    switch (code) {
      case 11:
        out.warn("Opendb nolvadb  no bucket");
        out.error("Opendb nolvadb  topic does not exist");
        break;
      case 14:
        out.warn("Opendb nolvadb  no bucket");
        out.warn("Opendb nolvadb  no bucket");
        break;
      case 33:
      case 34: out.error("Opendb nolvadb consumerid does not exist - " + bucket); break;
      case 331: out.error("Opendb nolvadb producerid does not exist - " + bucket); break;
      case 36: out.error("Opendb nolvadb topic does not exist - " + bucket); break;
    }
    return false;
  });
  // Only codes 11 and 14 report an outcome in the result. The other codes return an empty result,
  // and for them a missing bucket shows only on the console.
  if (code == 11 || code == 14) return {"", found ? "SUCCESS" : "ERROR: Does not exist"};
  return {};
}

DbResult check_active(Context& ctx) {
  const std::string bucket(ctx.bkname);
  Console out;
  FlushOnExit flush{out};
  return store::view(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (!txn.bucket_exists(bucket)) return DbResult{"", "NOTOK"};
    if (txn.get(bucket, "Isactive") == std::optional<std::string_view>("1")) return DbResult{"", "OK"};
    out.warn("Opendb nolvadb  not active");
    return DbResult{"", "NOTOK"};
  });
}

}  // namespace nolvadb
