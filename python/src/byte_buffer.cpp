// byte_buffer: blocks aligned for any element type and for vector copies,
// kept for reuse when numpy lets them go. A stream's frames all have the same
// sizes, so a freed block is taken again by the next frame: its pages are
// already mapped, and a frame's copy costs no page faults. Any thread may
// take or give back a block; the spare blocks are shared under a mutex.
#include "byte_buffer.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace tqcamera {

namespace {

// Each block starts with a header of one alignment unit that holds its size.
constexpr std::size_t alignment = 64;
// Spare blocks kept: enough for a few frames of a few streams each.
constexpr std::size_t spares_per_size = 8;
constexpr std::size_t max_spare_bytes = std::size_t{256} << 20;

struct spare_blocks {
    std::mutex mutex;
    std::map<std::size_t, std::vector<void*>> by_size;
    std::size_t bytes = 0;
};

spare_blocks& spares() {
    // Never destroyed: numpy may give blocks back while the process exits.
    static auto* blocks = new spare_blocks;
    return *blocks;
}

std::size_t rounded(std::size_t size) {
    return (size + alignment - 1) / alignment * alignment + alignment;
}

}  // namespace

byte_buffer::byte_buffer(std::size_t size) : size_(size) {
    const std::size_t total = rounded(size);
    void* block = nullptr;
    {
        spare_blocks& s = spares();
        std::lock_guard lock(s.mutex);
        const auto found = s.by_size.find(total);
        if (found != s.by_size.end() && !found->second.empty()) {
            block = found->second.back();
            found->second.pop_back();
            s.bytes -= total;
        }
    }
    if (block == nullptr) {
        block = std::aligned_alloc(alignment, total);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        *static_cast<std::size_t*>(block) = total;
    }
    data_.reset(static_cast<uint8_t*>(block) + alignment);
}

uint8_t* byte_buffer::release() {
    size_ = 0;
    return data_.release();
}

void byte_buffer::free_block(void* data) {
    if (data == nullptr) {
        return;
    }
    void* block = static_cast<uint8_t*>(data) - alignment;
    const std::size_t total = *static_cast<std::size_t*>(block);
    {
        spare_blocks& s = spares();
        std::lock_guard lock(s.mutex);
        std::vector<void*>& same = s.by_size[total];
        if (same.size() < spares_per_size && s.bytes + total <= max_spare_bytes) {
            same.push_back(block);
            s.bytes += total;
            return;
        }
    }
    std::free(block);
}

}  // namespace tqcamera
