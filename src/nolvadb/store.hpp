#pragma once
// The registry's store: LMDB holding named top-level buckets of key/value
// pairs, with byte-order walks over buckets and keys and empty buckets.
// See README.md beside this file for the key layout.
//
// One environment per file for the life of the process (LMDB forbids opening
// one file twice in a process); every registry operation runs as one read or
// one write transaction on it. Store failures inside this module are thrown as
// StoreError and never leave the module (Opendb catches them).
#include <lmdb.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/cptr.hpp"

namespace nolvadb::store {

// A store failure with the store's error text.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Thrown out of a write transaction's body when the map is full; the runner
// grows the map and runs the body again.
struct MapFull {};

// ---- Key layout -------------------------------------------------------------

// Order-preserving escape of a bucket name: 0x00 becomes 0x00 0xFF; the name
// is closed by 0x00 0x01. So prefix(b1) < prefix(b2) exactly when b1 < b2 in
// byte order, and every key of a bucket sorts right after its marker.
std::string bucket_prefix(std::string_view bucket);
// The bucket marker: the prefix alone (its value is empty).
inline std::string marker_key(std::string_view bucket) { return bucket_prefix(bucket); }
std::string record_key(std::string_view bucket, std::string_view key);
// Splits a stored key into bucket name and field key; false for a key that
// does not follow the layout. `key` is empty for the marker.
bool split_key(std::string_view stored, std::string& bucket, std::string_view& key);

// ---- Environment ------------------------------------------------------------

class Env {
 public:
  using Handle = common::CPtr<MDB_env, mdb_env_close>;
  Env(Handle env, MDB_dbi dbi, std::string path, std::size_t map_size);
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  MDB_env* handle() const { return env_.get(); }
  MDB_dbi dbi() const { return dbi_; }
  const std::string& path() const { return path_; }
  std::size_t max_key_size() const { return max_key_; }

  // Held shared by every transaction of this process; held exclusive while the
  // map is resized (LMDB requires that no transaction of the process is open).
  std::shared_mutex& resize_lock() { return resize_lock_; }

  // Doubles the map when it has not been grown since `seen_generation`.
  void grow(std::size_t seen_generation);
  // Adopts a map size grown by another process (MDB_MAP_RESIZED).
  void adopt_foreign_size();
  std::size_t generation() const { return generation_; }
  std::size_t map_size() const { return map_size_; }

 private:
  Handle env_;
  MDB_dbi dbi_;
  std::string path_;
  std::size_t map_size_;
  std::size_t generation_ = 0;
  std::size_t max_key_;
  std::shared_mutex resize_lock_;
};

// The process-wide environment of the file `path` (keyed by its canonical
// path), opened on first use: MDB_NOSUBDIR, permissions 0600, created when
// missing. Returns nothing and sets `error` to the store's text on failure;
// a failed open is not remembered.
std::shared_ptr<Env> open_env(std::string_view path, std::string& error);

// Test and benchmark hook: the map size that environments opened from now on
// start with (default 1 GiB). Zero restores the default.
void set_initial_map_size(std::size_t bytes);

// ---- Transactions -----------------------------------------------------------

// The keys of one bucket in byte order, as views into the store's pages (valid
// while the transaction lives and nothing is written). Keys are added in byte
// order (the walk's order), which lookups rely on.
class Fields {
 public:
  void clear() { items_.clear(); }
  void add(std::string_view key, std::string_view value) { items_.emplace_back(key, value); }
  // Absent is distinct from an empty value.
  std::optional<std::string_view> get(std::string_view key) const;
  // Absent reads as the empty text.
  std::string_view text(std::string_view key) const { return get(key).value_or(std::string_view{}); }
  std::size_t size() const { return items_.size(); }
  const std::vector<std::pair<std::string_view, std::string_view>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> items_;
};

class Txn {
 public:
  Txn(Env& env, bool write);
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  bool writable() const { return write_; }

  bool bucket_exists(std::string_view bucket);
  // Value of `key` in `bucket`; nothing when the bucket or the key is absent
  // (or when the store fails the read).
  std::optional<std::string_view> get(std::string_view bucket, std::string_view key);
  std::string text(std::string_view bucket, std::string_view key) {
    return std::string(get(bucket, key).value_or(std::string_view{}));
  }

  // Creates the bucket when missing. Throws StoreError ("bucket name required"
  // for an empty name) or MapFull.
  void create_bucket(std::string_view bucket);
  // Overwrites; the bucket must exist. Throws StoreError or MapFull.
  void put(std::string_view bucket, std::string_view key, std::string_view value);

  // Walks every bucket in byte order of its name. `want(name)` decides whether
  // the bucket's keys are read; `visit(name, fields)` gets those that are.
  // A store failure ends the walk early; it returns false then.
  template <class Want, class Visit>
  bool for_each_bucket(Want&& want, Visit&& visit);

  void commit();
  MDB_txn* handle() const { return txn_.get(); }
  MDB_dbi dbi() const { return env_.dbi(); }

 private:
  bool walk(bool (*want)(void*, const std::string&), void* want_ctx,
            void (*visit)(void*, const std::string&, const Fields&), void* visit_ctx);

  Env& env_;
  common::CPtr<MDB_txn, mdb_txn_abort> txn_;  // rolled back unless committed
  bool write_;
};

template <class Want, class Visit>
bool Txn::for_each_bucket(Want&& want, Visit&& visit) {
  return walk(
      [](void* c, const std::string& name) -> bool { return (*static_cast<std::remove_reference_t<Want>*>(c))(name); },
      &want,
      [](void* c, const std::string& name, const Fields& f) { (*static_cast<std::remove_reference_t<Visit>*>(c))(name, f); },
      &visit);
}

// Runs `body(Txn&)` in one read transaction. Throws StoreError when the
// transaction cannot begin.
template <class Body>
auto view(Env& env, Body&& body) {
  for (;;) {
    std::shared_lock lock(env.resize_lock());
    try {
      Txn txn(env, false);
      return body(txn);
    } catch (const StoreError& e) {
      if (e.code() != MDB_MAP_RESIZED) throw;
    }
    lock.unlock();
    env.adopt_foreign_size();
  }
}

// Runs `body(Txn&) -> bool` in one write transaction, committed when the body
// returns true and rolled back otherwise. When the map fills up the map is
// grown and the whole body runs again, so a body must not have effects
// outside the transaction that it does not redo (collect console lines and
// print them after this returns).
template <class Body>
void update(Env& env, Body&& body) {
  for (;;) {
    std::size_t generation;
    {
      std::shared_lock lock(env.resize_lock());
      generation = env.generation();
      try {
        Txn txn(env, true);
        if (body(txn)) txn.commit();
        return;
      } catch (const MapFull&) {
      } catch (const StoreError& e) {
        if (e.code() == MDB_MAP_FULL) {
        } else if (e.code() == MDB_MAP_RESIZED) {
          lock.unlock();
          env.adopt_foreign_size();
          continue;
        } else {
          throw;
        }
      }
    }
    env.grow(generation);
  }
}

}  // namespace nolvadb::store
