#pragma once
// SipHash (Aumasson and Bernstein) with a chosen number of compression and
// finalisation rounds, in its 64-bit and 128-bit output modes.
//
// The embedded file map hashes its keys with SipHash-1-3 in the 128-bit mode:
// cheap on short keys, and the two output words give the three independent
// 32-bit values that hash-and-displace needs. Everything here is constexpr
// and allocation-free so that the build-time generator and the run-time
// lookup share one definition.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velquist::files {

// The two output words of the 128-bit mode, in the order they are produced.
struct Hash128 {
    std::uint64_t h1;
    std::uint64_t h2;

    friend constexpr bool operator==(const Hash128&, const Hash128&) = default;
};

namespace detail {

constexpr std::uint64_t rotate_left(std::uint64_t x, int bits) noexcept { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    constexpr void round() noexcept {
        v0 += v1;
        v1 = rotate_left(v1, 13);
        v1 ^= v0;
        v0 = rotate_left(v0, 32);
        v2 += v3;
        v3 = rotate_left(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate_left(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate_left(v1, 17);
        v1 ^= v2;
        v2 = rotate_left(v2, 32);
    }

    constexpr void rounds(int count) noexcept {
        for (int i = 0; i < count; ++i) round();
    }

    constexpr std::uint64_t folded() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Little-endian word from up to eight bytes.
constexpr std::uint64_t load_le(std::string_view bytes, std::size_t offset, std::size_t count) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    }
    return word;
}

// Initialisation and compression, common to both output modes; `wide`
// selects the 128-bit mode's domain separation.
template <int CompressionRounds>
constexpr SipState sip_absorb(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, bool wide) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    if (wide) s.v1 ^= 0xee;

    const std::size_t full_words = bytes.size() / 8;
    for (std::size_t w = 0; w < full_words; ++w) {
        const std::uint64_t m = load_le(bytes, w * 8, 8);
        s.v3 ^= m;
        s.rounds(CompressionRounds);
        s.v0 ^= m;
    }
    const std::size_t tail = bytes.size() % 8;
    const std::uint64_t last = (std::uint64_t{bytes.size() & 0xff} << 56) | load_le(bytes, full_words * 8, tail);
    s.v3 ^= last;
    s.rounds(CompressionRounds);
    s.v0 ^= last;
    return s;
}

}  // namespace detail

template <int CompressionRounds, int FinalisationRounds>
constexpr std::uint64_t sip_hash_64(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
    detail::SipState s = detail::sip_absorb<CompressionRounds>(k0, k1, bytes, false);
    s.v2 ^= 0xff;
    s.rounds(FinalisationRounds);
    return s.folded();
}

template <int CompressionRounds, int FinalisationRounds>
constexpr Hash128 sip_hash_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
    detail::SipState s = detail::sip_absorb<CompressionRounds>(k0, k1, bytes, true);
    s.v2 ^= 0xee;
    s.rounds(FinalisationRounds);
    const std::uint64_t h1 = s.folded();
    s.v1 ^= 0xdd;
    s.rounds(FinalisationRounds);
    return {h1, s.folded()};
}

// The hash of the file map and the page-hash map.
constexpr Hash128 sip_hash_1_3_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
    return sip_hash_128<1, 3>(k0, k1, bytes);
}

}  // namespace velquist::files
