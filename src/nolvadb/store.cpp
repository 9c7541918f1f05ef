/*
 * Maps named buckets of fields onto one unnamed LMDB database. Each field is stored under an
 * escaped bucket prefix followed by the field name, and a bucket exists when its marker key is
 * present. open_env keeps one Env per canonical path in a process-wide cache, and Env::grow
 * doubles the map under a generation counter. Txn wraps a single LMDB transaction, and walk scans
 * the buckets in key order and hands each wanted bucket's fields to a callback.
 */
#include "nolvadb/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace nolvadb::store {
namespace {

constexpr std::size_t kDefaultMapSize = std::size_t{1} << 30;  // 1 GiB, grown by doubling
constexpr unsigned kMaxReaders = 1024;

std::atomic<std::size_t> g_initial_map_size{0};

std::string store_text(int rc) { return mdb_strerror(rc); }

// The cache key of a file: its canonical path, so "nolva.db" and "./nolva.db"
// share one environment, as LMDB requires.
std::string canonical_name(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) return std::string(path);
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return p.lexically_normal().string();
  return c.string();
}

struct Cache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Env>, std::less<>> envs;
};

Cache& cache() {
  // Never destroyed: environments stay open for the life of the process, and
  // threads that outlive main() may still be inside an operation.
  static Cache* c = new Cache;
  return *c;
}

MDB_val as_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

}  // namespace

// ---- Key layout -------------------------------------------------------------

std::string bucket_prefix(std::string_view bucket) {
  std::string out;
  out.reserve(bucket.size() + 2);
  // A zero byte inside the name becomes 0x00 0xFF, so the 0x00 0x01 terminator appears only at the
  // end. For example, bucket "a" gives "a\0\x01", and its field "Id" is stored as "a\0\x01Id".
  for (char c : bucket) {
    if (c == '\0') {
      out += '\0';
      out += '\xFF';
    } else {
      out += c;
    }
  }
  out += '\0';
  out += '\x01';
  return out;
}

std::string record_key(std::string_view bucket, std::string_view key) {
  std::string out = bucket_prefix(bucket);
  out += key;
  return out;
}

// Decodes the escaped bucket name up to the first 0x00 0x01 and leaves the rest as the key. Any
// other byte after a zero, or a zero as the last byte, marks the key as foreign and returns false.
bool split_key(std::string_view stored, std::string& bucket, std::string_view& key) {
  bucket.clear();
  std::size_t from = 0;
  for (;;) {
    const std::size_t zero = stored.find('\0', from);
    if (zero == std::string_view::npos || zero + 1 >= stored.size()) return false;
    bucket.append(stored.data() + from, zero - from);
    const char n = stored[zero + 1];
    if (n == '\x01') {
      key = stored.substr(zero + 2);
      return true;
    }
    if (n != '\xFF') return false;
    bucket += '\0';
    from = zero + 2;
  }
}

// ---- Environment ------------------------------------------------------------

Env::Env(Handle env, MDB_dbi dbi, std::string path, std::size_t map_size)
    : env_(std::move(env)), dbi_(dbi), path_(std::move(path)), map_size_(map_size) {
  // Keys longer than this limit cannot be stored. Txn checks each key it builds against the limit
  // and answers not-found, or throws, instead of calling LMDB.
  max_key_ = static_cast<std::size_t>(mdb_env_get_maxkeysize(env_.get()));
}

void Env::grow(std::size_t seen_generation) {
  std::unique_lock lock(resize_lock_);
  // A thread that saw an older generation returns without growing, so several threads that hit a
  // full map together double it only once.
  if (generation_ != seen_generation) return;  // another thread grew it meanwhile
  MDB_envinfo info{};
  mdb_env_info(env_.get(), &info);
  // The larger of the recorded size and LMDB's current size is doubled, so 1 GiB becomes 2 GiB.
  // The generation advances even when setting the size fails.
  std::size_t current = std::max(map_size_, static_cast<std::size_t>(info.me_mapsize));
  std::size_t next = current * 2;
  if (mdb_env_set_mapsize(env_.get(), next) == MDB_SUCCESS) map_size_ = next;
  ++generation_;
}

void Env::adopt_foreign_size() {
  std::unique_lock lock(resize_lock_);
  // A size of 0 makes LMDB adopt the size recorded in the file by another process, and that size
  // is then stored as map_size_.
  mdb_env_set_mapsize(env_.get(), 0);
  MDB_envinfo info{};
  if (mdb_env_info(env_.get(), &info) == MDB_SUCCESS) map_size_ = info.me_mapsize;
  ++generation_;
}

void set_initial_map_size(std::size_t bytes) { g_initial_map_size = bytes; }

std::shared_ptr<Env> open_env(std::string_view path, std::string& error) {
  const std::string name = canonical_name(path);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  // A cached Env is returned as it is, even when a different initial map size has been set since.
  if (auto it = c.envs.find(name); it != c.envs.end()) return it->second;

  MDB_env* created = nullptr;
  int rc = mdb_env_create(&created);
  if (rc != MDB_SUCCESS) {
    error = store_text(rc);
    return nullptr;
  }
  Env::Handle handle(created);
  MDB_env* raw = created;
  std::size_t map_size = g_initial_map_size.load();
  if (map_size == 0) map_size = kDefaultMapSize;
  mdb_env_set_mapsize(raw, map_size);
  mdb_env_set_maxreaders(raw, kMaxReaders);
  // Durable commits: no MDB_NOSYNC / MDB_NOMETASYNC / MDB_WRITEMAP.
  // MDB_NOTLS: reader slots belong to transactions, not threads, so any number
  // of short-lived threads may read.
  const std::string file(path);
  // With MDB_NOSUBDIR, path names the data file itself rather than a directory.
  rc = mdb_env_open(raw, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600);
  if (rc != MDB_SUCCESS) {
    error = store_text(rc);
    return nullptr;
  }
  // The handle of the unnamed main database is opened once, in a short read transaction, and every
  // later transaction reuses it.
  MDB_dbi dbi = 0;
  {
    MDB_txn* begun = nullptr;
    rc = mdb_txn_begin(raw, nullptr, MDB_RDONLY, &begun);
    common::CPtr<MDB_txn, mdb_txn_abort> txn(begun);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn.get(), nullptr, 0, &dbi);
    if (rc == MDB_SUCCESS) rc = mdb_txn_commit(txn.release());
  }
  if (rc != MDB_SUCCESS) {
    error = store_text(rc);
    return nullptr;
  }
  MDB_envinfo info{};
  // A file made earlier with a larger map keeps that size, so the recorded size never falls below
  // what LMDB reports.
  if (mdb_env_info(raw, &info) == MDB_SUCCESS) map_size = std::max(map_size, static_cast<std::size_t>(info.me_mapsize));
  auto env = std::make_shared<Env>(std::move(handle), dbi, name, map_size);
  c.envs.emplace(name, env);
  return env;
}

// ---- Fields -----------------------------------------------------------------

std::optional<std::string_view> Fields::get(std::string_view key) const {
  // The walk adds keys in the store's order, which is byte order.
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const auto& item, std::string_view k) { return item.first < k; });
  if (it == items_.end() || it->first != key) return std::nullopt;
  return it->second;
}

// ---- Txn --------------------------------------------------------------------

Txn::Txn(Env& env, bool write) : env_(env), write_(write) {
  MDB_txn* begun = nullptr;
  int rc = mdb_txn_begin(env_.handle(), nullptr, write ? 0 : MDB_RDONLY, &begun);
  if (rc != MDB_SUCCESS) throw StoreError(store_text(rc), rc);
  txn_.reset(begun);
}

void Txn::commit() {
  // LMDB frees the transaction whether the commit succeeds or not.
  int rc = mdb_txn_commit(txn_.release());
  // A full map is thrown as MapFull, apart from the StoreError that carries every other LMDB code.
  if (rc == MDB_MAP_FULL) throw MapFull{};
  if (rc != MDB_SUCCESS) throw StoreError(store_text(rc), rc);
}

bool Txn::bucket_exists(std::string_view bucket) {
  if (bucket.empty()) return false;
  const std::string k = marker_key(bucket);
  if (k.size() > env_.max_key_size()) return false;
  MDB_val key = as_val(k);
  MDB_val val{};
  return mdb_get(txn_.get(), env_.dbi(), &key, &val) == MDB_SUCCESS;
}

std::optional<std::string_view> Txn::get(std::string_view bucket, std::string_view field) {
  if (bucket.empty() || field.empty()) return std::nullopt;
  const std::string k = record_key(bucket, field);
  if (k.size() > env_.max_key_size()) return std::nullopt;
  MDB_val key = as_val(k);
  MDB_val val{};
  if (mdb_get(txn_.get(), env_.dbi(), &key, &val) != MDB_SUCCESS) return std::nullopt;
  return as_view(val);
}

void Txn::create_bucket(std::string_view bucket) {
  if (bucket.empty()) throw StoreError("bucket name required");
  const std::string k = marker_key(bucket);
  if (k.size() > env_.max_key_size()) throw StoreError("bucket name too long", MDB_BAD_VALSIZE);
  MDB_val key = as_val(k);
  MDB_val val{0, nullptr};
  int rc = mdb_put(txn_.get(), env_.dbi(), &key, &val, MDB_NOOVERWRITE);
  // Creating a bucket that already exists is not an error, because MDB_NOOVERWRITE leaves the
  // existing marker unchanged.
  if (rc == MDB_SUCCESS || rc == MDB_KEYEXIST) return;
  if (rc == MDB_MAP_FULL) throw MapFull{};
  throw StoreError(store_text(rc), rc);
}

void Txn::put(std::string_view bucket, std::string_view field, std::string_view value) {
  if (field.empty()) throw StoreError("key required");
  // A field can be written only into an existing bucket, so create_bucket must come first, in the
  // same transaction or an earlier one.
  if (!bucket_exists(bucket)) throw StoreError("bucket not found");
  const std::string k = record_key(bucket, field);
  if (k.size() > env_.max_key_size()) throw StoreError("key too large", MDB_BAD_VALSIZE);
  MDB_val key = as_val(k);
  MDB_val val = as_val(value);
  int rc = mdb_put(txn_.get(), env_.dbi(), &key, &val, 0);
  if (rc == MDB_SUCCESS) return;
  if (rc == MDB_MAP_FULL) throw MapFull{};
  throw StoreError(store_text(rc), rc);
}

bool Txn::walk(bool (*want)(void*, const std::string&), void* want_ctx,
               void (*visit)(void*, const std::string&, const Fields&), void* visit_ctx) {
  MDB_cursor* opened = nullptr;
  if (mdb_cursor_open(txn_.get(), env_.dbi(), &opened) != MDB_SUCCESS) return false;
  common::CPtr<MDB_cursor, mdb_cursor_close> cursor(opened);
  MDB_cursor* raw = cursor.get();

  MDB_val key{}, val{};
  int rc = mdb_cursor_get(raw, &key, &val, MDB_FIRST);
  std::string bucket;       // decoded name of the current bucket
  std::string prefix;       // its stored prefix (escaped name + 0x00 0x01)
  bool in_bucket = false;   // the cursor is inside a wanted bucket
  Fields fields;
  std::string_view field;
  while (rc == MDB_SUCCESS) {
    const std::string_view stored = as_view(key);
    // Fast path: one more key of the current bucket.
    if (in_bucket && stored.size() > prefix.size() && stored.starts_with(prefix)) {
      fields.add(stored.substr(prefix.size()), as_view(val));
      rc = mdb_cursor_get(raw, &key, &val, MDB_NEXT);
      continue;
    }
    if (in_bucket) {
      visit(visit_ctx, bucket, fields);
      in_bucket = false;
      fields.clear();
    }
    // A marker is a key whose field part is empty. Field keys met outside a wanted bucket are
    // skipped one at a time.
    if (!split_key(stored, bucket, field) || !field.empty()) {
      // Not a marker (a key of a skipped bucket, or not of this layout): go on.
      rc = mdb_cursor_get(raw, &key, &val, MDB_NEXT);
      continue;
    }
    if (!want(want_ctx, bucket)) {
      // Jump past every key of this bucket: prefix + 0x00 0x01 ... < prefix + 0x00 0x02.
      std::string next(stored);
      // For bucket "a", the seek key is "a\0\x02", which lands on the next bucket's marker or
      // beyond it.
      next.back() = '\x02';
      MDB_val seek = as_val(next);
      key = seek;
      rc = mdb_cursor_get(raw, &key, &val, MDB_SET_RANGE);
      continue;
    }
    prefix.assign(stored);
    in_bucket = true;
    rc = mdb_cursor_get(raw, &key, &val, MDB_NEXT);
  }
  // The last wanted bucket is handed to visit after the loop. The result is true only when the
  // cursor ran past the end rather than failing.
  if (in_bucket) visit(visit_ctx, bucket, fields);
  return rc == MDB_NOTFOUND;
}

}  // namespace nolvadb::store
