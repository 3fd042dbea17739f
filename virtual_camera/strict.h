// Page-aligned memory for everything a frame hands out, so that strict mode
// (VCAM_STRICT=1) can revoke it with mprotect when it stops being valid: a
// program that keeps a library pointer too long then crashes at its next read.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace vcam {

// Whole pages starting at `data`; `bytes` is the usable (page-rounded) size.
struct page_region {
    void* data = nullptr;
    std::size_t bytes = 0;
};

class page_pool {
  public:
    explicit page_pool(bool strict) : strict_(strict) {}
    ~page_pool();
    page_pool(const page_pool&) = delete;
    page_pool& operator=(const page_pool&) = delete;

    bool strict() const { return strict_; }
    // A readable, writable region of at least `bytes` bytes (at least one page),
    // or an empty region when no memory is left.
    // A revoked region is handed out again only after several later
    // revocations of its size, and only after it was made accessible again.
    page_region acquire(std::size_t bytes);
    // Gives the region back. Strict: no access from now on (mprotect PROT_NONE).
    void release(page_region& region);

  private:
    bool strict_;
    std::mutex mutex_;
    std::map<std::size_t, std::deque<void*>> released_;  // by size, oldest first
    std::vector<page_region> mapped_;                    // everything, unmapped at the end
};

// A buffer of one frame item that is reused from frame to frame where the
// rules allow (normal mode) and replaced every frame in strict mode.
class frame_buffer {
  public:
    // Makes room for `bytes` bytes; returns the data (null when no memory is
    // left). The content is kept
    // only when the same region is reused (`reused()` tells).
    void* ensure(page_pool& pool, std::size_t bytes);
    bool reused() const { return reused_; }
    void* data() const { return region_.data; }
    // Ends the validity of what was handed out: strict mode revokes the region.
    void expire(page_pool& pool);
    void free(page_pool& pool);

  private:
    page_region region_;
    bool reused_ = false;
};

}  // namespace vcam
