// MCAP container constants and the little-endian byte building and parsing
// that the writer and the reader share. Internal to the recording library.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace recording::mcap {

static_assert(std::endian::native == std::endian::little,
              "MCAP integers are little-endian; the byte helpers copy them as they lie in memory");

// 0x89 'M' 'C' 'A' 'P' '0' '\r' '\n': first and last bytes of every file.
inline constexpr std::array<uint8_t, 8> magic = {0x89, 'M', 'C', 'A', 'P', 0x30, '\r', '\n'};

enum opcode : uint8_t {
    op_header = 0x01,
    op_footer = 0x02,
    op_schema = 0x03,
    op_channel = 0x04,
    op_message = 0x05,
    op_chunk = 0x06,
    op_message_index = 0x07,
    op_chunk_index = 0x08,
    op_attachment = 0x09,
    op_attachment_index = 0x0A,
    op_statistics = 0x0B,
    op_metadata = 0x0C,
    op_metadata_index = 0x0D,
    op_summary_offset = 0x0E,
    op_data_end = 0x0F,
};

// Opcode byte and 64-bit content length in front of every record.
inline constexpr std::size_t record_prefix_size = 9;
// Footer content: summary_start, summary_offset_start, summary_crc.
inline constexpr std::size_t footer_content_size = 8 + 8 + 4;
// Fixed part of a message record: channel id, sequence, log time, publish time.
inline constexpr std::size_t message_fixed_size = 2 + 4 + 8 + 8;

// Appends little-endian fields to a growing byte vector.
class byte_writer {
  public:
    explicit byte_writer(std::vector<uint8_t>& out) : out_(out) {}

    template <typename T>
    void put(T value) {
        const std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        std::memcpy(out_.data() + at, &value, sizeof(T));
    }
    void put_bytes(const void* data, std::size_t size) {
        if (size > 0) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            out_.insert(out_.end(), bytes, bytes + size);
        }
    }
    // u32 length, then the bytes.
    void put_string(std::string_view text) {
        put<uint32_t>(static_cast<uint32_t>(text.size()));
        put_bytes(text.data(), text.size());
    }
    // Opens a record: opcode and a length patched by end_record().
    std::size_t begin_record(uint8_t op) {
        put<uint8_t>(op);
        const std::size_t length_at = out_.size();
        put<uint64_t>(0);
        return length_at;
    }
    void end_record(std::size_t length_at) {
        const uint64_t length = out_.size() - length_at - 8;
        std::memcpy(out_.data() + length_at, &length, 8);
    }
    // A u32 byte-length prefix patched by end_prefixed() (maps and arrays).
    std::size_t begin_prefixed() {
        const std::size_t at = out_.size();
        put<uint32_t>(0);
        return at;
    }
    void end_prefixed(std::size_t at) {
        const uint32_t length = static_cast<uint32_t>(out_.size() - at - 4);
        std::memcpy(out_.data() + at, &length, 4);
    }
    std::size_t size() const { return out_.size(); }

  private:
    std::vector<uint8_t>& out_;
};

// Reads little-endian fields from a bounded byte range. Every read checks the
// bounds; after the first failure ok() is false and every later read yields
// zero or empty values, so a parser checks ok() once at the end.
class byte_reader {
  public:
    byte_reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T get() {
        T value{};
        if (take(sizeof(T))) {
            std::memcpy(&value, data_ + position_ - sizeof(T), sizeof(T));
        }
        return value;
    }
    std::string_view get_string() {
        const uint32_t length = get<uint32_t>();
        if (!take(length)) {
            return {};
        }
        return {reinterpret_cast<const char*>(data_ + position_ - length), length};
    }
    // A u32-prefixed byte range (the content of a map or array).
    byte_reader get_prefixed() {
        const uint32_t length = get<uint32_t>();
        if (!take(length)) {
            byte_reader failed(nullptr, 0);
            failed.ok_ = false;
            return failed;
        }
        return byte_reader(data_ + position_ - length, length);
    }
    void skip(std::size_t count) { take(count); }
    const uint8_t* rest(std::size_t& size) {
        size = ok_ ? size_ - position_ : 0;
        return ok_ ? data_ + position_ : nullptr;
    }
    bool ok() const { return ok_; }
    bool at_end() const { return !ok_ || position_ == size_; }
    std::size_t remaining() const { return ok_ ? size_ - position_ : 0; }

  private:
    bool take(std::size_t count) {
        if (!ok_ || count > size_ - position_) {
            ok_ = false;
            return false;
        }
        position_ += count;
        return true;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace recording::mcap
