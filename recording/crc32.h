// CRC-32 (the one of zlib, PNG and MCAP), computed with libdeflate's
// carry-less-multiply implementation: several times zlib's speed, which
// matters when every chunk is checksummed uncompressed and on disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recording {

// Continues `crc` (0 to start) over `size` bytes.
uint32_t crc32_update(uint32_t crc, const void* data, std::size_t size);

}  // namespace recording
