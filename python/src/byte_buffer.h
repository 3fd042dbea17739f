// byte_buffer: a block of memory this package owns, the storage behind every
// array a Frame hands to Python. It is filled on whichever thread copies a
// frame (the fetch thread or a library callback thread) and handed to numpy,
// which frees it with free_block when the last array over it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tqcamera {

class byte_buffer {
  public:
    byte_buffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit byte_buffer(std::size_t size);

    uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Gives the block up to the caller, who frees it with free_block.
    uint8_t* release();
    static void free_block(void* block);

  private:
    struct deleter {
        void operator()(uint8_t* block) const { free_block(block); }
    };
    std::unique_ptr<uint8_t, deleter> data_;
    std::size_t size_ = 0;
};

}  // namespace tqcamera
