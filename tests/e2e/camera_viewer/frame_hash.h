// The hash the frame tap records and the browser test recomputes over a
// downloaded file's pixels: 64-bit FNV-1a over 8-byte words (and the tail
// bytes), fast enough for every frame of two cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint64_t frame_hash(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t hash = 14695981039346656037ull;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash ^ size;
}
