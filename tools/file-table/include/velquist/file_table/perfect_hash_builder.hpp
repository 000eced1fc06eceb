#pragma once
// Chooses the hash key and displacement pairs of a perfect-hash map
// (hash and displace, five keys per pair) so that every key reaches its own
// slot through velquist::files::displaced_slot.

#include "velquist/expected.hpp"
#include "velquist/files/perfect_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::file_table {

inline constexpr std::size_t KEYS_PER_PAIR = 5;

struct PerfectHashLayout {
    std::uint64_t hash_key = 0;
    std::vector<files::DisplacementPair> pairs;  // ceil(keys / 5) of them
    std::vector<std::size_t> key_in_slot;        // index into the keys, per slot
};

// The layout for `keys`, which must be distinct. The hash keys tried come
// from a fixed sequence started at `seed`, and pairs are tried in a fixed
// order, so the same keys and seed always give the same layout.
Expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string_view> keys, std::uint64_t seed);

}  // namespace velquist::file_table
