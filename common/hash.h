// FNV-1a, 64 bits: the short, stable hash that names cache slots after a path or a content.
// Not for anything an adversary may choose to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvanta {

inline std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace orvanta
