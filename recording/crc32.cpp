/*
 * Forwards to libdeflate, so a checksum can be built up piece by piece.
 */
#include "crc32.h"

#include <libdeflate.h>

namespace recording {

uint32_t crc32_update(uint32_t crc, const void* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

}  // namespace recording
