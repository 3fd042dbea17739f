// byte_buffer: blocks aligned for any element type and for vector copies.
#include "byte_buffer.h"

#include <cstdlib>
#include <new>

namespace tqcamera {

namespace {
constexpr std::size_t alignment = 64;
}

byte_buffer::byte_buffer(std::size_t size) : size_(size) {
    // aligned_alloc wants a multiple of the alignment; a zero size still gets a block.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    data_.reset(static_cast<uint8_t*>(block));
}

uint8_t* byte_buffer::release() {
    size_ = 0;
    return data_.release();
}

void byte_buffer::free_block(void* block) {
    std::free(block);
}

}  // namespace tqcamera
