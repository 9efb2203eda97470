// A quick 64-bit hash of bytes, for look-up tables and for telling texts
// apart. Not for anything an adversary could profit from colliding: tables
// keyed by document text stay correct under collisions, only slower.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane {

namespace detail {

constexpr std::uint64_t kHashPrime1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kHashPrime2 = 0xBF58476D1CE4E5B9ULL;
constexpr std::uint64_t kHashPrime3 = 0x94D049BB133111EBULL;

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 30;
  h *= kHashPrime2;
  h ^= h >> 27;
  h *= kHashPrime3;
  h ^= h >> 31;
  return h;
}

// One word folded into a lane.
inline std::uint64_t step64(std::uint64_t lane, std::uint64_t word) {
  lane ^= word * kHashPrime2;
  lane = (lane << 31) | (lane >> 33);
  return lane * kHashPrime1;
}

}  // namespace detail

// Long texts go through four independent lanes, so that the processor works
// on them side by side; short ones word by word.
inline std::uint64_t hash_bytes(std::string_view text) {
  using namespace detail;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t h = kHashPrime1 ^ (static_cast<std::uint64_t>(n) * kHashPrime3);
  if (n >= 32) {
    std::uint64_t a = h, b = h ^ kHashPrime2, c = h ^ kHashPrime3, d = ~h;
    while (n >= 32) {
      a = step64(a, load64(p));
      b = step64(b, load64(p + 8));
      c = step64(c, load64(p + 16));
      d = step64(d, load64(p + 24));
      p += 32;
      n -= 32;
    }
    h = mix64(a) ^ mix64(b + kHashPrime1) ^ mix64(c + kHashPrime2) ^ mix64(d + kHashPrime3);
  }
  while (n >= 8) {
    h = step64(h, load64(p));
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    // The last one to seven bytes, as two loads that may overlap.
    std::uint64_t tail;
    if (n >= 4) {
      tail = (static_cast<std::uint64_t>(load32(p)) << 32) | load32(p + n - 4);
    } else {
      tail = (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[n / 2]) << 8) | p[n - 1];
    }
    h = step64(h, tail ^ (static_cast<std::uint64_t>(n) << 56));
  }
  return mix64(h);
}

}  // namespace korvane
