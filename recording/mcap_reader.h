// Reads MCAP files as a stream of messages in log-time order, with bounded
// memory whatever the file's size: at most the chunks whose time ranges
// overlap are held decompressed at once (one, for files this library writes).
//
// A file with a valid summary is read through its chunk indexes. A file
// without one (a recording that was killed, or any file whose footer or
// summary is damaged) is read by scanning its records from the start; a
// record cut off at the end of the file ends the messages with a note. Unknown
// records and messages of unknown channels are skipped with a note. Damaged
// content (bad lengths, compression or CRCs, wrong opcodes) ends the messages
// with error() set; the reader never reads outside the file or allocates more
// than its limits for a chunk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recording {

struct schema_info {
    uint16_t id = 0;
    std::string name;
    std::string encoding;
    std::vector<uint8_t> data;
};

struct channel_info {
    uint16_t id = 0;
    uint16_t schema_id = 0;
    std::string topic;
    std::string message_encoding;
    std::vector<std::pair<std::string, std::string>> metadata;
    const schema_info* schema = nullptr;  // null for schema id 0 or an unknown schema
};

struct chunk_bytes;

// One message. The channel pointer stays valid while the reader is open;
// `data` lies in the chunk (or record) buffer `owner`, and stays valid for as
// long as a copy of `owner` is kept, so a caller can hold on to a message's
// bytes without copying them.
struct message_view {
    const channel_info* channel = nullptr;
    uint32_t sequence = 0;
    uint64_t log_time = 0;
    uint64_t publish_time = 0;
    std::span<const uint8_t> data;
    std::shared_ptr<const chunk_bytes> owner;
};

struct file_statistics {
    uint64_t message_count = 0;
    uint32_t chunk_count = 0;
    uint64_t message_start_time = 0;
    uint64_t message_end_time = 0;
    std::map<uint16_t, uint64_t> channel_message_counts;
};

// Limits that keep hostile files from taking the machine's memory.
inline constexpr uint64_t max_chunk_bytes = 512ull << 20;    // one chunk, either form
inline constexpr uint64_t max_summary_bytes = 256ull << 20;  // the whole summary
inline constexpr uint64_t max_record_bytes = 512ull << 20;   // any other record
// Chunks held at once to merge chunks that overlap in time.
inline constexpr uint64_t max_merge_bytes = 1ull << 30;

// A byte vector whose resize leaves the new bytes unset: the buffers of the
// reader are filled whole by a read or the decompressor right after, so
// zeroing them first would only cost time (megabytes per chunk).
template <typename T>
struct uninitialised_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using byte_buffer = std::vector<uint8_t, uninitialised_allocator<uint8_t>>;

// The records of one chunk (or one record outside chunks), checked: `bytes`
// from `records_at` on. An uncompressed chunk keeps the whole record it was
// read as instead of copying its records out of it.
struct chunk_bytes {
    byte_buffer bytes;
    std::size_t records_at = 0;
    const uint8_t* data() const { return bytes.data() + records_at; }
    std::size_t size() const { return bytes.size() - records_at; }
};

// Decompressed, CRC-checked chunks shared by the readers of one file, so
// that readers going through the same file at about the same place (the
// cameras of one recording) decompress and check each chunk once. Holds the
// most recently used chunks up to `max_bytes`; a reader that falls further
// behind decompresses a chunk again itself. Thread-safe. Keyed by the chunk's
// file offset: share one cache only between readers of the same file.
class chunk_cache {
  public:
    using buffer = std::shared_ptr<const chunk_bytes>;
    explicit chunk_cache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The chunk at `offset` when held. When it is not, and no other reader is
    // decompressing it, returns null with `claimed` set: the caller must then
    // call publish() for it (with null when it failed). When another reader is
    // decompressing it, waits for that reader.
    buffer acquire(uint64_t offset, bool& claimed);
    void publish(uint64_t offset, buffer chunk);
    std::size_t held_bytes() const;

  private:
    struct entry {
        uint64_t offset;
        buffer chunk;  // null while being decompressed
    };
    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::list<entry> entries_;  // most recently used first
    std::size_t bytes_ = 0;
};

struct zstd_context;
struct lz4_context;

class mcap_reader {
  public:
    mcap_reader();
    ~mcap_reader();
    mcap_reader(const mcap_reader&) = delete;
    mcap_reader& operator=(const mcap_reader&) = delete;

    // Opens the file, checks the magic and header, and reads the summary when
    // the file has a usable one. False with error() when the file cannot be
    // read as MCAP at all.
    bool open(const std::string& path);

    // Whether messages come through the summary's chunk indexes (a finalised
    // file) rather than by scanning.
    bool has_summary() const { return indexed_; }
    const std::string& profile() const { return profile_; }
    const std::string& library() const { return library_; }
    // From the summary; empty when the file has none.
    const std::optional<file_statistics>& statistics() const { return statistics_; }

    // Schemas and channels known so far: all of them with a summary; while
    // scanning, those whose records have been passed.
    const std::map<uint16_t, schema_info>& schemas() const { return schemas_; }
    const std::map<uint16_t, channel_info>& channels() const { return channels_; }
    const channel_info* find_channel(std::string_view topic) const;

    // Restricts next() to these topics (empty: every topic). Takes effect
    // from the next rewind() or from the start; chunks without a selected
    // channel are not decompressed when the summary says so.
    void select_topics(std::set<std::string> topics);

    // The next message in log-time order (ties in file order). False at the
    // end of the messages, or after an error (error() not empty).
    bool next(message_view& message);

    // Starts again from the first message (for looping replays). Keeps the
    // topic selection. False when the file cannot be read any more.
    bool rewind();

    // Shares decompressed chunks with the other readers of the same file.
    void set_chunk_cache(std::shared_ptr<chunk_cache> cache) { cache_ = std::move(cache); }

    // Empty while nothing went wrong. A clean end leaves it empty.
    const std::string& error() const { return error_; }
    // What was skipped or tolerated: unknown records, a cut-off end, an
    // unusable summary. At most 100 kept; later ones are only counted.
    const std::vector<std::string>& notes() const { return notes_; }
    uint64_t notes_dropped() const { return notes_dropped_; }

  private:
    struct unit;
    struct cursor;
    struct chunk_index_entry {
        uint64_t start_time, end_time, offset, length;
        std::vector<uint16_t> channels;  // from its message index offsets
    };

    bool read_at(uint64_t offset, std::size_t size, byte_buffer& out);
    bool read_summary(uint64_t file_size);
    bool next_unit(unit& found);
    bool scan_next_unit(unit& found);
    bool load_unit(const unit& found);
    bool decompress_chunk(const unit& found, chunk_bytes& out);
    bool parse_chunk_records(const uint8_t* data, std::size_t size, uint64_t file_offset,
                             cursor& into);
    bool register_schema(const uint8_t* data, std::size_t size);
    bool register_channel(const uint8_t* data, std::size_t size);
    bool channel_selected(uint16_t id) const;
    void note(std::string text);
    bool fail(std::string text);

    int fd_ = -1;
    std::string path_;
    uint64_t file_size_ = 0;
    uint64_t data_start_ = 0;  // first record after the header
    bool indexed_ = false;
    std::string profile_, library_;
    std::optional<file_statistics> statistics_;
    std::map<uint16_t, schema_info> schemas_;
    std::map<uint16_t, channel_info> channels_;
    std::vector<chunk_index_entry> chunk_indexes_;  // sorted by start time
    std::set<std::string> selected_topics_;

    // Iteration state.
    std::size_t next_chunk_index_ = 0;  // indexed: next chunk index to load
    uint64_t scan_offset_ = 0;          // scanning: next record to look at
    bool scan_done_ = false;
    std::unique_ptr<unit> pending_;  // next unit found but not yet loaded
    std::vector<std::unique_ptr<cursor>> active_;
    byte_buffer read_buffer_;  // a compressed chunk, a schema or channel record
    std::shared_ptr<chunk_cache> cache_;
    std::unique_ptr<zstd_context> zstd_;  // kept from chunk to chunk
    std::unique_ptr<lz4_context> lz4_;

    std::string error_;
    std::vector<std::string> notes_;
    uint64_t notes_dropped_ = 0;
    std::set<uint8_t> noted_opcodes_;
    bool merge_limit_noted_ = false;
};

}  // namespace recording
