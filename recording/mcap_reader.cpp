/*
 * Reads the messages of an MCAP file, merged by log time. open() checks the header and tries the
 * summary at the file's end; with a usable chunk index next_unit() walks the chunks by start time,
 * otherwise it scans records from the front. next() looks one unit ahead, has load_unit() read it
 * once it may hold an earlier message, and hands out the earliest entry of the active cursors.
 * Failures set error_ and stop reading until rewind(); tolerated damage only adds a note. Readers
 * of one file can share decompressed chunks through a chunk_cache.
 */
#include "mcap_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "crc32.h"
#include "mcap_format.h"

namespace recording {

namespace {

uint32_t crc_of(const uint8_t* data, std::size_t size) {
    return crc32_update(0, data, size);
}

// The high four bits pick the first digit and the low four the second: 137 gives digits 8 and 9,
// so "0x89".
std::string hex_byte(uint8_t value) {
    const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[value >> 4] + digits[value & 15];
}

}  // namespace

// A piece of the data section that yields messages: a chunk, or a message
// record outside any chunk.
struct mcap_reader::unit {
    bool is_chunk = false;
    uint64_t offset = 0;  // of the record's opcode
    uint64_t length = 0;  // of its content
    // For a chunk the start time it declares, for a single message its log time. next() compares
    // it with loaded entries to decide whether the unit must be loaded yet.
    uint64_t start_time = 0;
};

// The messages of one loaded unit, sorted by log time.
struct mcap_reader::cursor {
    struct entry {
        uint64_t log_time;
        std::size_t offset;  // of the message record's content in `buffer`
        std::size_t size;
    };
    std::shared_ptr<const chunk_bytes> buffer;  // the chunk or record, maybe shared
    std::vector<entry> entries;
    // Index of the next entry to hand out; the cursor is used up once it equals entries.size().
    std::size_t position = 0;
};

// Owns one zstd context, which the reader creates at the first zstd chunk and reuses for later
// ones. Copying is disabled because two owners would free it twice. Creation can fail and leave
// null, which decompress_chunk() checks.
struct zstd_context {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    zstd_context() = default;
    zstd_context(const zstd_context&) = delete;
    zstd_context& operator=(const zstd_context&) = delete;
    ~zstd_context() { ZSTD_freeDCtx(context); }
};

// The lz4 counterpart: a failed creation is turned into a null context, which decompress_chunk()
// reports as out of memory.
struct lz4_context {
    LZ4F_dctx* context = nullptr;
    lz4_context() {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
            context = nullptr;
        }
    }
    lz4_context(const lz4_context&) = delete;
    lz4_context& operator=(const lz4_context&) = delete;
    ~lz4_context() { LZ4F_freeDecompressionContext(context); }
};

// Returns the chunk at `offset`, or null with `claimed` set, in which case the caller must
// decompress it and call publish(), with null on failure. Without that call, other readers of the
// chunk would wait forever. The offset is the only key, so a cache serves readers of a single
// file.
chunk_cache::buffer chunk_cache::acquire(uint64_t offset, bool& claimed) {
    claimed = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const entry& e) { return e.offset == offset; });
        if (it == entries_.end()) {
            // An entry with a null chunk marks the offset as being worked on, so later callers
            // wait instead of decompressing the same chunk again.
            entries_.push_front({offset, nullptr});
            claimed = true;
            return nullptr;
        }
        if (it->chunk != nullptr) {
            // Moves the entry to the front: the list runs from most to least recently used, and
            // publish() evicts from the back.
            entries_.splice(entries_.begin(), entries_, it);
            return it->chunk;
        }
        // The lock is released while waiting, so the entry may be gone afterwards; the loop
        // searches anew. If the claiming reader failed, this caller finds nothing and claims the
        // chunk itself.
        published_.wait(lock);
    }
}

// Completes a claim made by acquire(). Without an open claim for the offset the cache stays as it
// is.
void chunk_cache::publish(uint64_t offset, buffer chunk) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) {
            return e.offset == offset && e.chunk == nullptr;
        });
        if (it != entries_.end()) {
            if (chunk == nullptr) {
                entries_.erase(it);  // failed: the next reader tries itself
            } else {
                bytes_ += chunk->size();
                it->chunk = std::move(chunk);
                entries_.splice(entries_.begin(), entries_, it);
                // Drop the least recently used chunks beyond the limit (the
                // readers still using one keep it alive until they move on).
                while (bytes_ > max_bytes_ && entries_.size() > 1) {
                    auto last = std::prev(entries_.end());
                    // Claimed entries without a chunk hold no counted bytes and are still awaited,
                    // so eviction steps over them. The front entry is the chunk just published; it
                    // is kept even when it alone exceeds the limit.
                    while (last != entries_.begin() && last->chunk == nullptr) {
                        --last;
                    }
                    if (last == entries_.begin()) {
                        break;
                    }
                    bytes_ -= last->chunk->size();
                    entries_.erase(last);
                }
            }
        }
    }
    // All offsets share one condition variable, so everyone is woken and each waiter looks for its
    // own chunk.
    published_.notify_all();
}

std::size_t chunk_cache::held_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

mcap_reader::mcap_reader() = default;

mcap_reader::~mcap_reader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Keeps the first 100 notes and only counts the rest, so a badly damaged file cannot grow the list
// without end.
void mcap_reader::note(std::string text) {
    if (notes_.size() < 100) {
        notes_.push_back(std::move(text));
    } else {
        ++notes_dropped_;
    }
}

// Only the first error is kept, as later ones tend to follow from it. The constant false lets
// callers write `return fail(...)`.
bool mcap_reader::fail(std::string text) {
    if (error_.empty()) {
        error_ = path_ + ": " + std::move(text);
    }
    return false;
}

bool mcap_reader::read_at(uint64_t offset, std::size_t size, byte_buffer& out) {
    // The offset is compared first so that the subtraction cannot wrap; the sum of offset and size
    // could overflow with values taken from a damaged file.
    if (offset > file_size_ || size > file_size_ - offset) {
        return fail("read past the end of the file at offset " + std::to_string(offset));
    }
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        // pread() may deliver less than asked, so the loop continues behind what has arrived. It
        // leaves the descriptor's own position alone.
        const ssize_t got =
            ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes here means the end of the file, although the size taken in open() promised
        // more: the file was shortened since.
        if (got <= 0) {
            return fail(got < 0 ? std::string("read failed: ") + std::strerror(errno)
                                : std::string("the file became shorter while reading"));
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool mcap_reader::open(const std::string& path) {
    // Stored first because fail() puts the path in front of its text.
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        return fail(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat status {};
    // The bounds checks rest on st_size, which is meaningful as a data length for regular files.
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail("not a regular file");
    }
    file_size_ = static_cast<uint64_t>(status.st_size);

    byte_buffer start;
    // The magic takes 8 bytes and the first record's prefix 9, so anything below 17 bytes cannot
    // even name its header.
    if (file_size_ < mcap::magic.size() + mcap::record_prefix_size) {
        return fail("not an MCAP file: too short");
    }
    if (!read_at(0, mcap::magic.size() + mcap::record_prefix_size, start)) {
        return false;
    }
    if (!std::equal(mcap::magic.begin(), mcap::magic.end(), start.begin())) {
        return fail("not an MCAP file: bad magic");
    }
    mcap::byte_reader prefix(start.data() + mcap::magic.size(), mcap::record_prefix_size);
    const auto op = prefix.get<uint8_t>();
    const auto length = prefix.get<uint64_t>();
    const uint64_t content_at = mcap::magic.size() + mcap::record_prefix_size;
    if (op != mcap::op_header) {
        return fail("the first record is " + hex_byte(op) + ", not a header");
    }
    // Checked before the header buffer is allocated, so a damaged length cannot ask for a huge
    // one.
    if (length > max_record_bytes || length > file_size_ - content_at) {
        return fail("the header record runs past the end of the file");
    }
    byte_buffer header;
    if (!read_at(content_at, static_cast<std::size_t>(length), header)) {
        return false;
    }
    mcap::byte_reader fields(header.data(), header.size());
    profile_ = std::string(fields.get_string());
    library_ = std::string(fields.get_string());
    if (!fields.ok()) {
        return fail("malformed header record");
    }
    // A header with 30 bytes of content ends at 8 + 9 + 30 = 47, where the data section starts.
    // Scanning begins there, and no chunk index may point below it.
    data_start_ = content_at + length;

    // False has two meanings here: with error_ set the file could not be read, with error_ empty
    // the summary is just unusable.
    if (!read_summary(file_size_)) {
        // A damaged summary is tolerated: forget what it said and scan.
        if (!error_.empty()) {
            return false;
        }
        // register_schema() and register_channel() keep the first definition of an id, so
        // leftovers from the summary would hide those found by scanning. Channels point into
        // schemas_, so both are cleared together.
        schemas_.clear();
        channels_.clear();
        chunk_indexes_.clear();
        statistics_.reset();
        indexed_ = false;
    }
    return rewind();
}

// Fills the schemas, channels, statistics and chunk indexes from the file's end. Each length and
// offset is checked before use, and unusable content ends in a note and false. True does not imply
// an index: indexed_ tells whether next_unit() may use one.
bool mcap_reader::read_summary(uint64_t file_size) {
    const uint64_t footer_size = mcap::record_prefix_size + mcap::footer_content_size;
    if (file_size < data_start_ + footer_size + mcap::magic.size()) {
        note("no footer: the recording was not finalised; reading by scanning");
        return false;
    }
    // The footer record takes 9 + 20 = 29 bytes and the closing magic 8. In a file of 1000 bytes
    // the footer therefore starts at 963.
    const uint64_t footer_at = file_size - mcap::magic.size() - footer_size;
    byte_buffer tail;
    if (!read_at(footer_at, footer_size + mcap::magic.size(), tail)) {
        return false;
    }
    mcap::byte_reader footer(tail.data(), tail.size());
    const auto op = footer.get<uint8_t>();
    const auto length = footer.get<uint64_t>();
    const auto summary_start = footer.get<uint64_t>();
    const auto summary_offset_start = footer.get<uint64_t>();
    const auto summary_crc = footer.get<uint32_t>();
    if (op != mcap::op_footer || length != mcap::footer_content_size ||
        !std::equal(mcap::magic.begin(), mcap::magic.end(), tail.end() - mcap::magic.size())) {
        note("no footer: the recording was not finalised; reading by scanning");
        return false;
    }
    if (summary_start == 0) {
        note("the file has no summary; reading by scanning");
        return false;
    }
    // Without a summary offset section the summary records run right up to the footer.
    const uint64_t summary_end = summary_offset_start != 0 ? summary_offset_start : footer_at;
    // Testing in this order gives start <= end <= footer, which the subtractions below rely on;
    // the last test limits how much is read into memory.
    if (summary_start < data_start_ || summary_start > summary_end || summary_end > footer_at ||
        footer_at - summary_start > max_summary_bytes) {
        note("the footer's summary offsets are out of range; reading by scanning");
        return false;
    }
    byte_buffer summary;
    // The CRC covers everything from the summary up to the footer's CRC field.
    const uint64_t crc_end = footer_at + mcap::record_prefix_size + 16;
    // For a footer at 963 the CRC range ends at 963 + 9 + 16 = 988, just in front of the CRC
    // field. The buffer thus holds more than the summary records.
    if (!read_at(summary_start, static_cast<std::size_t>(crc_end - summary_start), summary)) {
        return false;
    }
    // A stored CRC of 0 means that none was computed, so the check is left out.
    if (summary_crc != 0 && crc_of(summary.data(), summary.size()) != summary_crc) {
        note("the summary's CRC does not match; reading by scanning");
        return false;
    }

    // Bounded to the summary records proper, so the loop does not run into the offset section or
    // the footer bytes read for the CRC.
    mcap::byte_reader records(summary.data(),
                              static_cast<std::size_t>(summary_end - summary_start));
    bool has_statistics = false;
    file_statistics statistics;
    while (!records.at_end()) {
        const auto record_op = records.get<uint8_t>();
        const auto record_length = records.get<uint64_t>();
        if (!records.ok() || record_length > records.remaining()) {
            note("a summary record runs past the summary; reading by scanning");
            return false;
        }
        // The reader does not tell its position, so it is worked out from what remains: with 500
        // bytes of records and 300 remaining, the content starts at 200.
        const uint8_t* content =
            summary.data() + (summary_end - summary_start) - records.remaining();
        const auto size = static_cast<std::size_t>(record_length);
        // A reader of its own per record keeps a wrong inner length from reaching into the next
        // record.
        mcap::byte_reader fields(content, size);
        bool ok = true;
        switch (record_op) {
            case mcap::op_schema:
                ok = register_schema(content, size);
                break;
            case mcap::op_channel:
                ok = register_channel(content, size);
                break;
            case mcap::op_statistics: {
                // The fields come in a fixed order, so the counts that are not kept must still be
                // read to reach those behind them.
                statistics.message_count = fields.get<uint64_t>();
                fields.get<uint16_t>();  // schema count
                fields.get<uint32_t>();  // channel count
                fields.get<uint32_t>();  // attachment count
                fields.get<uint32_t>();  // metadata count
                statistics.chunk_count = fields.get<uint32_t>();
                statistics.message_start_time = fields.get<uint64_t>();
                statistics.message_end_time = fields.get<uint64_t>();
                mcap::byte_reader counts = fields.get_prefixed();
                while (counts.ok() && !counts.at_end()) {
                    const auto channel = counts.get<uint16_t>();
                    const auto count = counts.get<uint64_t>();
                    statistics.channel_message_counts[channel] = count;
                }
                ok = fields.ok() && counts.ok();
                has_statistics = true;
                break;
            }
            case mcap::op_chunk_index: {
                chunk_index_entry entry{};
                entry.start_time = fields.get<uint64_t>();
                entry.end_time = fields.get<uint64_t>();
                entry.offset = fields.get<uint64_t>();
                entry.length = fields.get<uint64_t>();
                mcap::byte_reader offsets = fields.get_prefixed();
                // The map goes from channel id to the position of its message index. Only the ids
                // are kept; next_unit() uses them to skip chunks.
                while (offsets.ok() && !offsets.at_end()) {
                    entry.channels.push_back(offsets.get<uint16_t>());
                    offsets.get<uint64_t>();
                }
                // The chunk has to lie between the data start and the summary. The offset is
                // tested first, so the subtraction for the length cannot wrap.
                ok = fields.ok() && offsets.ok() && entry.offset >= data_start_ &&
                     entry.offset <= summary_start && entry.length <= summary_start - entry.offset;
                if (ok) {
                    chunk_indexes_.push_back(std::move(entry));
                }
                break;
            }
            default:
                break;  // summary offsets, attachment and metadata indexes
        }
        if (!ok) {
            if (!error_.empty()) {
                return false;
            }
            note("malformed " + hex_byte(record_op) +
                 " record in the summary; reading by scanning");
            return false;
        }
        // `records` still stands at the start of the content, whatever `fields` has read, so the
        // whole record is skipped here.
        records.skip(size);
    }
    if (has_statistics) {
        statistics_ = statistics;
    }
    // Messages outside chunks are not in the chunk indexes: such a file is
    // read by scanning, with the summary's statistics kept.
    if (chunk_indexes_.empty() && has_statistics && statistics.message_count > 0) {
        return true;
    }
    // next() looks just one unit ahead, which is enough only if no later chunk starts earlier.
    // Chunks with equal start times keep the summary's order.
    std::stable_sort(chunk_indexes_.begin(), chunk_indexes_.end(),
                     [](const chunk_index_entry& a, const chunk_index_entry& b) {
                         return a.start_time < b.start_time;
                     });
    indexed_ = true;
    return true;
}

// Stores a schema unless its id is taken. A repeated definition is normal, as the summary and the
// chunks may carry the same one, and counts as success; false means malformed content.
bool mcap_reader::register_schema(const uint8_t* data, std::size_t size) {
    mcap::byte_reader fields(data, size);
    schema_info schema;
    schema.id = fields.get<uint16_t>();
    schema.name = std::string(fields.get_string());
    schema.encoding = std::string(fields.get_string());
    mcap::byte_reader content = fields.get_prefixed();
    if (!fields.ok()) {
        return false;
    }
    std::size_t content_size = 0;
    const uint8_t* bytes = content.rest(content_size);
    if (bytes != nullptr) {
        schema.data.assign(bytes, bytes + content_size);
    }
    // Id 0 is reserved in MCAP for channels without a schema, so no schema is stored under it.
    if (schema.id != 0 && schemas_.find(schema.id) == schemas_.end()) {
        const uint16_t id = schema.id;
        schemas_.emplace(id, std::move(schema));
        // Channels read before their schema (allowed in a summary) get it now.
        for (auto& [channel_id, channel] : channels_) {
            if (channel.schema_id == id) {
                channel.schema = &schemas_.at(id);
            }
        }
    }
    return true;
}

// Stores a channel unless its id is taken, so the first definition stays and channel pointers
// given out in messages keep their meaning.
bool mcap_reader::register_channel(const uint8_t* data, std::size_t size) {
    mcap::byte_reader fields(data, size);
    channel_info channel;
    channel.id = fields.get<uint16_t>();
    channel.schema_id = fields.get<uint16_t>();
    channel.topic = std::string(fields.get_string());
    channel.message_encoding = std::string(fields.get_string());
    mcap::byte_reader pairs = fields.get_prefixed();
    while (pairs.ok() && !pairs.at_end()) {
        std::string key(pairs.get_string());
        std::string value(pairs.get_string());
        channel.metadata.emplace_back(std::move(key), std::move(value));
    }
    if (!fields.ok() || !pairs.ok()) {
        return false;
    }
    if (channels_.find(channel.id) == channels_.end()) {
        const auto schema = schemas_.find(channel.schema_id);
        // Null when the channel has no schema or its schema has not been read yet;
        // register_schema() fills in the latter case.
        channel.schema = schema != schemas_.end() ? &schema->second : nullptr;
        const uint16_t id = channel.id;
        channels_.emplace(id, std::move(channel));
    }
    return true;
}

// Returns the first registered channel with this topic. Null can also mean that scanning has not
// reached the channel's record yet.
const channel_info* mcap_reader::find_channel(std::string_view topic) const {
    for (const auto& [id, channel] : channels_) {
        if (channel.topic == topic) {
            return &channel;
        }
    }
    return nullptr;
}

// An empty set selects every topic. Messages are filtered while a unit is loaded, so units already
// loaded keep the earlier choice; call rewind() to apply the new one from the start.
void mcap_reader::select_topics(std::set<std::string> topics) {
    selected_topics_ = std::move(topics);
}

bool mcap_reader::channel_selected(uint16_t id) const {
    if (selected_topics_.empty()) {
        return true;
    }
    // While a selection is in force, an unregistered channel counts as not selected, since its
    // topic is unknown.
    const auto channel = channels_.find(id);
    return channel != channels_.end() && selected_topics_.count(channel->second.topic) > 0;
}

// Goes back to the first message and clears an earlier error, so next() can be used again.
// Schemas, channels, the index, the topic selection and the notes are kept.
bool mcap_reader::rewind() {
    active_.clear();
    pending_.reset();
    next_chunk_index_ = 0;
    scan_offset_ = data_start_;
    scan_done_ = false;
    error_.clear();
    return fd_ >= 0;
}

// Finds the next chunk or single message without loading it. False means either the end or a
// failure; the caller tells them apart by error_.
bool mcap_reader::next_unit(unit& found) {
    if (!indexed_) {
        return scan_next_unit(found);
    }
    while (next_chunk_index_ < chunk_indexes_.size()) {
        // The position advances before the tests, so a skipped chunk is not looked at again. An
        // entry that lists no channels cannot be ruled out and is loaded.
        const chunk_index_entry& index = chunk_indexes_[next_chunk_index_++];
        // Skip chunks the summary says hold none of the selected topics.
        if (!selected_topics_.empty() && !index.channels.empty() &&
            std::none_of(index.channels.begin(), index.channels.end(),
                         [this](uint16_t id) { return channel_selected(id); })) {
            continue;
        }
        if (index.length < mcap::record_prefix_size) {
            return fail("chunk index at offset " + std::to_string(index.offset) +
                        " gives a chunk length too short for a record");
        }
        // The index counts the whole record, while a unit holds the content length only, hence 9
        // bytes less.
        found = unit{true, index.offset, index.length - mcap::record_prefix_size, index.start_time};
        return true;
    }
    return false;
}

// Walks the data section record by record, registering schemas and channels on the way so that
// they are known when a later message needs them. It stops at each chunk or message and resumes
// behind it on the next call.
bool mcap_reader::scan_next_unit(unit& found) {
    byte_buffer prefix_bytes;
    while (!scan_done_) {
        const uint64_t at = scan_offset_;
        // The scan offset never passes the file's end, so the subtraction cannot wrap. A file that
        // stops exactly between two records ends here without a note.
        if (file_size_ - at < mcap::record_prefix_size) {
            if (at < file_size_) {
                note("the file ends inside a record at offset " + std::to_string(at) +
                     " (cut off while recording)");
            }
            scan_done_ = true;
            break;
        }
        if (!read_at(at, mcap::record_prefix_size, prefix_bytes)) {
            return false;
        }
        mcap::byte_reader prefix(prefix_bytes.data(), prefix_bytes.size());
        const auto op = prefix.get<uint8_t>();
        const auto length = prefix.get<uint64_t>();
        const uint64_t content_at = at + mcap::record_prefix_size;
        // A record cut off at the end is expected in an unfinished recording: it ends the scan,
        // and everything before it stays readable.
        if (length > file_size_ - content_at) {
            note("the file ends inside a record at offset " + std::to_string(at) +
                 " (cut off while recording)");
            scan_done_ = true;
            break;
        }
        // Moved on before the record is handled, so returning a unit leaves the scan at the record
        // behind it.
        scan_offset_ = content_at + length;
        switch (op) {
            case mcap::op_schema:
            case mcap::op_channel: {
                if (length > max_record_bytes) {
                    return fail("record at offset " + std::to_string(at) + " is too large");
                }
                if (!read_at(content_at, static_cast<std::size_t>(length), read_buffer_)) {
                    return false;
                }
                const bool ok = op == mcap::op_schema
                                    ? register_schema(read_buffer_.data(), read_buffer_.size())
                                    : register_channel(read_buffer_.data(), read_buffer_.size());
                if (!ok) {
                    return fail("malformed " + hex_byte(op) + " record at offset " +
                                std::to_string(at));
                }
                break;
            }
            case mcap::op_chunk:
            case mcap::op_message: {
                // Both start with the fields read here; a message has 22
                // bytes at least, a chunk more.
                if (length < mcap::message_fixed_size) {
                    return fail("record " + hex_byte(op) + " at offset " + std::to_string(at) +
                                " is too short");
                }
                byte_buffer fixed;
                // 14 bytes reach through a message's log time, 2 + 4 + 8, and include the start
                // time in a chunk's first 8. Payloads are left for load_unit().
                if (!read_at(content_at, 14, fixed)) {
                    return false;
                }
                mcap::byte_reader fields(fixed.data(), fixed.size());
                uint64_t start_time = 0;
                if (op == mcap::op_chunk) {
                    start_time = fields.get<uint64_t>();
                } else {
                    fields.get<uint16_t>();
                    fields.get<uint32_t>();
                    start_time = fields.get<uint64_t>();
                }
                found = unit{op == mcap::op_chunk, at, length, start_time};
                return true;
            }
            case mcap::op_data_end:
            case mcap::op_footer:
                // Messages lie in front of these records; behind them come the summary and the
                // closing magic.
                scan_done_ = true;
                break;
            case mcap::op_header:
                return fail("a second header record at offset " + std::to_string(at));
            case mcap::op_message_index:
            case mcap::op_chunk_index:
            case mcap::op_attachment:
            case mcap::op_attachment_index:
            case mcap::op_statistics:
            case mcap::op_metadata:
            case mcap::op_metadata_index:
            case mcap::op_summary_offset:
                break;  // nothing a message stream needs
            default:
                // insert() reports whether the opcode is new, so each unknown kind is noted once
                // rather than for each record.
                if (noted_opcodes_.insert(op).second) {
                    note("skipped a record with unknown opcode " + hex_byte(op) + " at offset " +
                         std::to_string(at));
                }
                break;
        }
    }
    return false;
}

// Turns a unit into a cursor at the end of active_. The cursor may come out empty when no message
// is wanted; next() removes it then.
bool mcap_reader::load_unit(const unit& found) {
    auto loaded = std::make_unique<cursor>();
    const std::string where = "record at offset " + std::to_string(found.offset);
    if (!found.is_chunk) {
        if (found.length > max_record_bytes) {
            return fail(where + " is too large");
        }
        auto record = std::make_shared<chunk_bytes>();
        if (!read_at(found.offset + mcap::record_prefix_size,
                     static_cast<std::size_t>(found.length), record->bytes)) {
            return false;
        }
        loaded->buffer = record;
        mcap::byte_reader fields(record->data(), record->size());
        const auto channel = fields.get<uint16_t>();
        if (channels_.find(channel) == channels_.end()) {
            note("skipped a message of unknown channel " + std::to_string(channel));
        } else if (channel_selected(channel)) {
            // The buffer holds just this record's content, so the entry starts at 0.
            loaded->entries.push_back({found.start_time, 0, record->size()});
        }
        active_.push_back(std::move(loaded));
        return true;
    }

    // A chunk: decompressed and checked here, or by another reader of the
    // same file that shares its chunks.
    bool claimed = false;
    // Null means that this reader has to decompress: either it holds the claim or there is no
    // cache. With a cache the call may wait for another reader.
    chunk_cache::buffer chunk = cache_ ? cache_->acquire(found.offset, claimed) : nullptr;
    if (chunk == nullptr) {
        // Readers waiting for this chunk are released however this ends.
        struct release {
            chunk_cache* cache;
            uint64_t offset;
            chunk_cache::buffer done;
            ~release() {
                if (cache != nullptr) {
                    cache->publish(offset, std::move(done));
                }
            }
        } guard{claimed ? cache_.get() : nullptr, found.offset, nullptr};
        auto fresh = std::make_shared<chunk_bytes>();
        if (!decompress_chunk(found, *fresh)) {
            return false;
        }
        // Set only after success. The guard's destructor then publishes the chunk, while on an
        // early return it publishes null and so gives the claim up.
        guard.done = fresh;
        chunk = std::move(fresh);
    }
    loaded->buffer = chunk;
    // Done for shared chunks as well, because schemas, channels and the topic selection belong to
    // each reader.
    if (!parse_chunk_records(chunk->data(), chunk->size(), found.offset, *loaded)) {
        return false;
    }
    active_.push_back(std::move(loaded));
    return true;
}

// Reads the chunk whole, checks its prefix, decompresses it into `out` and
// checks its CRC. An uncompressed chunk's records are not copied: `out`
// takes the buffer the chunk was read into.
bool mcap_reader::decompress_chunk(const unit& found, chunk_bytes& out) {
    const std::string where = "record at offset " + std::to_string(found.offset);
    byte_buffer prefix_bytes;
    if (!read_at(found.offset, mcap::record_prefix_size, prefix_bytes)) {
        return false;
    }
    // A chunk index may point anywhere in the data section, so the record found there has to prove
    // that it is a chunk.
    if (prefix_bytes[0] != mcap::op_chunk) {
        return fail(where + " is " + hex_byte(prefix_bytes[0]) + ", not the chunk the index says");
    }
    uint64_t length = 0;
    std::memcpy(&length, prefix_bytes.data() + 1, 8);
    // Both tests come before the read, so neither a wrong index nor a huge length leads to a large
    // allocation.
    if (length != found.length || length > max_chunk_bytes + 4096) {
        return fail("chunk at offset " + std::to_string(found.offset) +
                    (length > max_chunk_bytes + 4096 ? " is larger than the reader's limit"
                                                     : " has another length than its index says"));
    }
    if (!read_at(found.offset + mcap::record_prefix_size, static_cast<std::size_t>(length),
                 read_buffer_)) {
        return false;
    }
    mcap::byte_reader fields(read_buffer_.data(), read_buffer_.size());
    fields.get<uint64_t>();  // message start time
    fields.get<uint64_t>();  // message end time
    const auto uncompressed_size = fields.get<uint64_t>();
    const auto uncompressed_crc = fields.get<uint32_t>();
    const std::string compression(fields.get_string());
    const auto records_size = fields.get<uint64_t>();
    std::size_t rest = 0;
    const uint8_t* records = fields.rest(rest);
    const std::string chunk = "chunk at offset " + std::to_string(found.offset);
    // The records are the last field, so their declared size must match exactly what is left of
    // the content.
    if (!fields.ok() || records_size != rest) {
        return fail(chunk + " is malformed");
    }
    // Limits memory before any buffer is sized from the declared value, whichever compression is
    // used.
    if (uncompressed_size > max_chunk_bytes) {
        return fail(chunk + " declares " + std::to_string(uncompressed_size) +
                    " bytes uncompressed, more than the reader's limit");
    }
    if (compression.empty()) {
        if (uncompressed_size != records_size) {
            return fail(chunk + ": uncompressed size does not match its records");
        }
        // The read buffer becomes the chunk's: its records are used where
        // they lie, and the next chunk is read into a buffer of its own.
        out.records_at = static_cast<std::size_t>(records - read_buffer_.data());
        // Swapping leaves `records` pointing into out.bytes, so read_buffer_ must not be used for
        // this chunk any more.
        out.bytes.swap(read_buffer_);
    } else if (compression == "zstd") {
        // The frames cannot hold more than this: a chunk that claims more is
        // refused before its buffer is allocated.
        const unsigned long long bound = ZSTD_decompressBound(records, rest);
        if (ZSTD_isError(bound) || bound == ZSTD_CONTENTSIZE_ERROR) {
            return fail(chunk + ": zstd: not a valid zstd frame");
        }
        if (uncompressed_size > bound) {
            return fail(chunk + ": declares " + std::to_string(uncompressed_size) +
                        " bytes uncompressed, more than its zstd frames can hold");
        }
        out.bytes.resize(static_cast<std::size_t>(uncompressed_size));
        out.records_at = 0;
        if (zstd_ == nullptr) {
            zstd_ = std::make_unique<zstd_context>();
        }
        if (zstd_->context == nullptr) {
            return fail(chunk + ": zstd: out of memory");
        }
        // Decodes all frames in the input one after the other. The output size is fixed at what
        // the chunk declares, so more data than that ends in an error.
        const std::size_t size =
            ZSTD_decompressDCtx(zstd_->context, out.bytes.data(), out.bytes.size(), records, rest);
        if (ZSTD_isError(size)) {
            return fail(chunk + ": zstd: " + ZSTD_getErrorName(size));
        }
        // Fewer bytes would leave zeros at the end of the buffer, which would then be parsed as
        // records.
        if (size != uncompressed_size) {
            return fail(chunk + ": decompressed to " + std::to_string(size) + " bytes, not " +
                        std::to_string(uncompressed_size));
        }
    } else if (compression == "lz4") {
        // An lz4 sequence expands at most about 255 times: a chunk that
        // claims more is refused before its buffer is allocated.
        if (uncompressed_size / 255 > rest + 64) {
            return fail(chunk + ": declares " + std::to_string(uncompressed_size) +
                        " bytes uncompressed, more than its lz4 frames can hold");
        }
        out.bytes.resize(static_cast<std::size_t>(uncompressed_size));
        out.records_at = 0;
        if (lz4_ == nullptr) {
            lz4_ = std::make_unique<lz4_context>();
        }
        if (lz4_->context == nullptr) {
            return fail(chunk + ": lz4: out of memory");
        }
        // One or more lz4 frames, one after the other, filling the buffer.
        LZ4F_resetDecompressionContext(lz4_->context);
        // expected_next is 0 only at the end of a frame. Starting it at 1 makes a chunk without
        // any input fail the check after the loop.
        std::size_t produced = 0, consumed = 0, expected_next = 1;
        while (consumed < rest) {
            std::size_t out_size = out.bytes.size() - produced;
            std::size_t in_size = rest - consumed;
            // The two sizes go in as the room available and come back as the bytes written and
            // read, so they are set anew for each round.
            expected_next = LZ4F_decompress(lz4_->context, out.bytes.data() + produced, &out_size,
                                            records + consumed, &in_size, nullptr);
            if (LZ4F_isError(expected_next)) {
                return fail(chunk + ": lz4: " + LZ4F_getErrorName(expected_next));
            }
            produced += out_size;
            consumed += in_size;
            if (out_size == 0 && in_size == 0) {
                break;  // the buffer is full and input is left
            }
        }
        // All three must hold: the last frame is complete, no input is left and the buffer is
        // exactly full.
        if (expected_next != 0 || consumed != rest || produced != uncompressed_size) {
            return fail(chunk + ": lz4: the frames hold " + std::to_string(produced) +
                        (expected_next != 0 ? "+" : "") + " bytes, not the " +
                        std::to_string(uncompressed_size) + " the chunk declares");
        }
    } else {
        return fail(chunk + ": compression \"" + compression + "\" is not supported");
    }
    // Taken over the uncompressed records, so it also catches a wrong decompression result. A
    // stored 0 means that no CRC was written.
    if (uncompressed_crc != 0 && crc_of(out.data(), out.size()) != uncompressed_crc) {
        return fail(chunk + ": CRC mismatch");
    }
    return true;
}

// Lists the wanted messages of a chunk in `into` and registers the schemas and channels found
// between them. Entries store offsets into the chunk, so no payload is copied. One malformed
// record fails the whole chunk.
bool mcap_reader::parse_chunk_records(const uint8_t* data, std::size_t size, uint64_t file_offset,
                                      cursor& into) {
    const std::string chunk = "chunk at offset " + std::to_string(file_offset);
    std::size_t at = 0;
    while (at < size) {
        if (size - at < mcap::record_prefix_size) {
            return fail(chunk + ": a record is cut off at the chunk's end");
        }
        const uint8_t op = data[at];
        uint64_t length = 0;
        std::memcpy(&length, data + at + 1, 8);
        const std::size_t content = at + mcap::record_prefix_size;
        // The test above ensures that `content` is at most `size`, so the subtraction cannot wrap,
        // whereas adding a damaged length could.
        if (length > size - content) {
            return fail(chunk + ": a record runs past the chunk's end");
        }
        const auto content_size = static_cast<std::size_t>(length);
        switch (op) {
            case mcap::op_message: {
                if (content_size < mcap::message_fixed_size) {
                    return fail(chunk + ": a message record is too short");
                }
                uint16_t channel = 0;
                uint64_t log_time = 0;
                std::memcpy(&channel, data + content, 2);
                // The log time lies behind the 2-byte channel id and the 4-byte sequence, hence
                // offset 6.
                std::memcpy(&log_time, data + content + 6, 8);
                // A channel has to be registered before its messages, by the summary, an earlier
                // record or this chunk. Messages of other channels are skipped with a note.
                if (channels_.find(channel) == channels_.end()) {
                    note("skipped a message of unknown channel " + std::to_string(channel));
                } else if (channel_selected(channel)) {
                    into.entries.push_back({log_time, content, content_size});
                }
                break;
            }
            case mcap::op_schema:
                if (!register_schema(data + content, content_size)) {
                    return fail(chunk + ": malformed schema record");
                }
                break;
            case mcap::op_channel:
                if (!register_channel(data + content, content_size)) {
                    return fail(chunk + ": malformed channel record");
                }
                break;
            default:
                if (noted_opcodes_.insert(op).second) {
                    note("skipped a record with opcode " + hex_byte(op) + " inside a chunk");
                }
                break;
        }
        at = content + content_size;
    }
    // Recordings are mostly written in order, so the cheap test usually saves the sort. A stable
    // sort keeps messages with equal log times in the order they were written.
    if (!std::is_sorted(into.entries.begin(), into.entries.end(),
                        [](const cursor::entry& a, const cursor::entry& b) {
                            return a.log_time < b.log_time;
                        })) {
        std::stable_sort(
            into.entries.begin(), into.entries.end(),
            [](const cursor::entry& a, const cursor::entry& b) { return a.log_time < b.log_time; });
    }
    return true;
}

// Hands out the next message; false means the end when error_ is empty and a failure otherwise.
// The message's data points into a loaded buffer instead of being copied.
bool mcap_reader::next(message_view& message) {
    if (!error_.empty() || fd_ < 0) {
        return false;
    }
    // The message handed out last may lie in a cursor that is now used up;
    // it goes only now, as the caller is done with the message. Cursors stay
    // in load order, so among equal log times the earlier-loaded one wins.
    std::erase_if(
        active_, [](const std::unique_ptr<cursor>& c) { return c->position >= c->entries.size(); });
    for (;;) {
        cursor* earliest = nullptr;
        for (const auto& c : active_) {
            // The strict comparison keeps the earlier cursor when two entries have the same log
            // time.
            if (c->position < c->entries.size() &&
                (earliest == nullptr || c->entries[c->position].log_time <
                                            earliest->entries[earliest->position].log_time)) {
                earliest = c.get();
            }
        }
        // The unit looked at but not loaded is kept between calls, since next_unit() has already
        // moved past it.
        if (!pending_) {
            unit found;
            if (next_unit(found)) {
                pending_ = std::make_unique<unit>(found);
            } else if (!error_.empty()) {
                return false;
            }
        }
        // Load the next unit while it may hold a message earlier than any
        // loaded one, so overlapping chunks are merged in log-time order;
        // but never hold more than max_merge_bytes of chunks for that.
        std::size_t held = 0;
        for (const auto& c : active_) {
            held += c->buffer->size();
        }
        // If the earliest entry is at 100 and the pending unit starts at 90, the unit is loaded
        // first. If it starts at 150, it stays on disk until the earliest entry reaches 150. With
        // nothing loaded it is always needed.
        const bool earlier =
            pending_ && (earliest == nullptr ||
                         pending_->start_time <= earliest->entries[earliest->position].log_time);
        // Above the limit the loaded entries are handed out first, and the pending unit waits
        // until enough cursors are used up. With no entry left the limit does not apply, so
        // reading always goes on.
        if (earlier && earliest != nullptr && held >= max_merge_bytes) {
            if (!merge_limit_noted_) {
                note(
                    "chunks overlap in time beyond the reader's memory limit; some messages "
                    "come out of log-time order");
                merge_limit_noted_ = true;
            }
        } else if (earlier) {
            const unit found = *pending_;
            pending_.reset();
            if (!load_unit(found)) {
                return false;
            }
            // Only the unit just loaded can be empty here. Dropping it at once keeps its bytes
            // from counting as held while further units are loaded.
            std::erase_if(active_, [](const std::unique_ptr<cursor>& c) {
                return c->position >= c->entries.size();
            });
            // The new cursor may hold the earliest entry, and the unit behind it may have to be
            // loaded too, so both are determined again.
            continue;
        }
        // With no entry left a pending unit would have been loaded above, so nothing remains in
        // the file.
        if (earliest == nullptr) {
            return false;
        }
        // The position moves on now, but the cursor stays in active_ until the next call, even
        // when this was its last entry.
        const cursor::entry& entry = earliest->entries[earliest->position++];
        mcap::byte_reader fields(earliest->buffer->data() + entry.offset, entry.size);
        const auto channel = fields.get<uint16_t>();
        // The lookup succeeds because entries are made only for registered channels.
        message.channel = &channels_.at(channel);
        message.sequence = fields.get<uint32_t>();
        message.log_time = fields.get<uint64_t>();
        message.publish_time = fields.get<uint64_t>();
        // The payload follows the 22 fixed bytes. Shorter message records were refused when the
        // entry's unit was scanned or parsed, so the size cannot wrap.
        message.data = std::span<const uint8_t>(
            earliest->buffer->data() + entry.offset + mcap::message_fixed_size,
            entry.size - mcap::message_fixed_size);
        message.owner = earliest->buffer;
        return true;
    }
}

}  // namespace recording
