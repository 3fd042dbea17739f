#include "strict.h"

#include <sys/mman.h>
#include <unistd.h>

namespace vcam {

namespace {

// Revoked regions of one size stay revoked for at least this many later
// revocations, so a pointer kept a few frames too long still hits a revoked page.
constexpr std::size_t quarantine_depth = 8;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_to_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    if (bytes == 0) {
        bytes = 1;
    }
    return (bytes + page - 1) / page * page;
}

}  // namespace

page_pool::~page_pool() {
    for (const page_region& r : mapped_) {
        ::munmap(r.data, r.bytes);
    }
}

page_region page_pool::acquire(std::size_t bytes) {
    const std::size_t size = round_to_pages(bytes);
    std::lock_guard lock(mutex_);
    auto it = released_.find(size);
    const std::size_t keep = strict_ ? quarantine_depth : 0;
    if (it != released_.end() && it->second.size() > keep) {
        void* data = it->second.front();
        it->second.pop_front();
        if (strict_) {
            ::mprotect(data, size, PROT_READ | PROT_WRITE);
        }
        return {data, size};
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        // Out of memory: the caller hands out no data for this item.
        return {};
    }
    mapped_.push_back({data, size});
    return {data, size};
}

void page_pool::release(page_region& region) {
    if (region.data == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (strict_) {
        ::mprotect(region.data, region.bytes, PROT_NONE);
    }
    released_[region.bytes].push_back(region.data);
    region = {};
}

void* frame_buffer::ensure(page_pool& pool, std::size_t bytes) {
    if (region_.data != nullptr && region_.bytes >= bytes && region_.bytes <= 2 * bytes + 4096) {
        reused_ = true;
        return region_.data;
    }
    pool.release(region_);
    region_ = pool.acquire(bytes);
    reused_ = false;
    return region_.data;
}

void frame_buffer::expire(page_pool& pool) {
    if (pool.strict()) {
        pool.release(region_);
    }
}

void frame_buffer::free(page_pool& pool) {
    pool.release(region_);
}

}  // namespace vcam
