#pragma once
// Credentials at rest: values sealed with libsodium's crypto_secretbox
// (XSalsa20-Poly1305) under a 32-byte key kept in a key file outside the
// registry file. The key file defaults to `nolva.key` beside the registry
// file; the setting NOLVA_KEY_FILE names another path. It is created with
// permissions 0600 at first use and holds the key as 64 hexadecimal digits.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nolvadb::secretbox {

using Key = std::array<unsigned char, 32>;

// Where the key of the registry file `dbname` lives: the setting
// NOLVA_KEY_FILE (read through EnvFileVariable) or `nolva.key` beside `dbname`.
std::string key_file_path(std::string_view dbname);

// The key of `path`, created (0600, never overwritten) when the file is
// missing and `create` is set. Kept in memory for the life of the process.
// Nothing, with `error` set, when the file is missing (and not to be made),
// cannot be read or created, or holds no valid key.
std::optional<Key> load_or_create_key(const std::string& path, std::string& error, bool create = true);

// A sealed value: the marker "\0NSB1", a random 24-byte nonce, then the
// ciphertext with its 16-byte tag. The empty value stays empty.
std::string seal(const Key& key, std::string_view clear);

// True for a stored value that carries the sealed marker.
bool is_sealed(std::string_view stored);

// The clear value of a stored value: sealed values are opened, values stored in
// clear (older files) are returned unchanged. Nothing when a sealed value does
// not open with this key.
std::optional<std::string> open(const Key& key, std::string_view stored);

// Exactly 20 asterisks, or any text holding 8 asterisks in a row.
bool is_masked(std::string_view value);

}  // namespace nolvadb::secretbox
