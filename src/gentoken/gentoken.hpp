#pragma once
// Random identifiers: "KXQ-" followed by characters of a 63-character alphabet,
// drawn from the operating system's secure random source.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gentoken {

inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

// n secure random bytes, or nothing when the source fails.
std::optional<std::string> GenerateRandomBytes(std::size_t n);

// "KXQ-" + n characters (each random byte modulo 63); empty when the source fails.
std::string GenerateRandomStringConsumer(std::size_t n);

}  // namespace gentoken
