// Secret settings (operation 30), kept sealed at rest.
#include <optional>
#include <string>

#include "nolvadb/ops.hpp"
#include "nolvadb/secretbox.hpp"

namespace nolvadb {

DbResult sync_secret(Context& ctx) {
  const std::string name(ctx.bkname);
  std::optional<secretbox::Key> key;
  std::string key_error;
  // Reading never makes a key: a fresh key could not open what is stored.
  auto need_key = [&](bool create) -> bool {
    if (!key) key = secretbox::load_or_create_key(secretbox::key_file_path(ctx.dbname), key_error, create);
    return key.has_value();
  };
  Console out;
  FlushOnExit flush{out};
  // The clear value of what is stored; values never reach the console.
  auto reveal = [&](const std::optional<std::string>& stored) -> std::string {
    if (!stored) return {};
    if (!secretbox::is_sealed(*stored)) return *stored;  // stored in clear by an older file
    if (!need_key(false)) {
      out.error("Opendb nolvadb - " + key_error);
      return {};
    }
    if (auto clear = secretbox::open(*key, *stored)) return *clear;
    out.error("Opendb nolvadb - the stored value of " + name + " does not open with the key file");
    return {};
  };
  auto read_stored = [&](store::Txn& txn) -> std::optional<std::string> {
    if (!txn.bucket_exists(name)) return std::nullopt;
    if (auto v = txn.get(name, name)) return std::string(*v);
    return std::nullopt;
  };

  if (!ctx.payload.present()) {
    std::optional<std::string> stored = store::view(ctx.env, read_stored);
    return {"", reveal(stored)};
  }

  const std::string value = ctx.payload.text("Value");
  const bool masked = secretbox::is_masked(value);
  // A real value is always written, so its key may be made now; a mask is
  // written only for a setting never stored before, so its key is made only
  // when the transaction finds that out.
  std::string sealed;
  auto seal_value = [&](bool create) {
    if (!value.empty() && need_key(create)) sealed = secretbox::seal(*key, value);
  };
  seal_value(!masked);

  bool use_stored = false;
  std::optional<std::string> stored;
  for (int round = 0; round < 2; ++round) {
    bool make_key = false;
    // One write transaction: the read that decides the branch and the write.
    store::update(ctx.env, [&](store::Txn& txn) {
      out.clear();
      use_stored = false;
      stored.reset();
      make_key = false;
      const bool exists = txn.bucket_exists(name);
      if (exists && masked) {
        use_stored = true;
        stored = read_stored(txn);
        return false;
      }
      if (!value.empty() && sealed.empty()) {
        if (round == 0 && masked) {
          make_key = true;
          return false;
        }
        // Never written in clear: the value is used for this run only.
        out.error("Opendb nolvadb - " + key_error);
        return false;
      }
      if (!exists) {
        try {
          txn.create_bucket(name);
        } catch (const store::StoreError& e) {
          out.error(std::string("Opendb nolvadb - ") + e.what());
          return false;
        }
      }
      txn.put(name, name, sealed);
      return true;
    });
    if (!make_key) break;
    seal_value(true);
  }
  if (use_stored) return {"", reveal(stored)};
  return {"", value};
}

}  // namespace nolvadb
