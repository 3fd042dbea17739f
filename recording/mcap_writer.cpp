/*
 * Gathers messages in memory and appends them to an MCAP file one chunk at a time. open() comes
 * first and writes the magic and header; schema and channel records then go straight to the file,
 * while messages wait in chunk_records_ until size or time makes write_chunk() compress and write
 * them. What write_chunk() remembers about its chunks, finish() turns into the summary. The steps
 * share the file position offset_, the running data_crc_ and complete_offset_, the point a failed
 * write cuts back to. The first failure is kept and stops later writes.
 */
#include "mcap_writer.h"

#include <fcntl.h>
#include <lz4frame.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "crc32.h"
#include "mcap_format.h"

namespace recording {

namespace {

// The chunk's compression field.
const char* compression_name(chunk_compression compression) {
    switch (compression) {
        case chunk_compression::zstd:
            return "zstd";
        case chunk_compression::lz4:
            return "lz4";
        case chunk_compression::none:
            break;
    }
    return "";
}

// The CRC is chained: start from 0 and pass the last result back in, so bytes held in separate
// buffers give the same value as one contiguous run.
uint32_t crc_update(uint32_t crc, const uint8_t* data, std::size_t size) {
    return crc32_update(crc, data, size);
}

// Shared by add_schema() and finish(), so the copy in the summary has the same content as the one
// in the data section.
void put_schema_record(mcap::byte_writer& out, uint16_t id, std::string_view name,
                       std::string_view encoding, std::span<const uint8_t> data) {
    const std::size_t record = out.begin_record(mcap::op_schema);
    out.put<uint16_t>(id);
    out.put_string(name);
    out.put_string(encoding);
    out.put<uint32_t>(static_cast<uint32_t>(data.size()));
    out.put_bytes(data.data(), data.size());
    out.end_record(record);
}

void put_channel_record(mcap::byte_writer& out, uint16_t id, uint16_t schema_id,
                        std::string_view topic, std::string_view message_encoding,
                        const metadata_pairs& metadata) {
    const std::size_t record = out.begin_record(mcap::op_channel);
    out.put<uint16_t>(id);
    out.put<uint16_t>(schema_id);
    out.put_string(topic);
    out.put_string(message_encoding);
    // The map's size is not known before its strings are laid down, so begin_prefixed() and
    // end_prefixed() bracket the pairs; an empty map still gets its prefix.
    const std::size_t map = out.begin_prefixed();
    for (const auto& [key, value] : metadata) {
        out.put_string(key);
        out.put_string(value);
    }
    out.end_prefixed(map);
    out.end_record(record);
}

}  // namespace

// Owns the zstd context, so copying is deleted: two owners would free it twice. Creation can yield
// null, which open() checks; ZSTD_freeCCtx accepts null.
struct zstd_compressor {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    zstd_compressor() = default;
    zstd_compressor(const zstd_compressor&) = delete;
    zstd_compressor& operator=(const zstd_compressor&) = delete;
    ~zstd_compressor() { ZSTD_freeCCtx(context); }
};

// Defaulted here and not in the header, because the unique_ptr member needs the complete
// zstd_compressor type, which the header only declares.
mcap_writer::mcap_writer() = default;

mcap_writer::~mcap_writer() {
    // Messages still waiting in the current chunk are dropped here; only finish() writes them out.
    close_file();
}

void mcap_writer::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second call harmless, as when an error path has closed the file
        // and the destructor runs later.
        fd_ = -1;
    }
}

void mcap_writer::fail(const std::string& reason) {
    // Only the first reason is kept, since later errors tend to follow from it. Nothing clears
    // failed_ again, so a new file after a failure needs a new writer.
    if (!failed_) {
        failed_ = true;
        error_ = "cannot write " + path_ + ": " + reason;
    }
}

bool mcap_writer::write_out(const uint8_t* data, std::size_t size) {
    if (failed_) {
        return false;
    }
    std::size_t done = 0;
    // write() may take less than asked: of 100 bytes it may accept 60, and the next round then
    // sends the 40 from data + 60. A size of 0 skips the loop and succeeds.
    while (done < size) {
        const ssize_t written = ::write(fd_, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // The reason is taken before ftruncate() and close(), which could overwrite errno.
            fail(written < 0 ? std::strerror(errno) : "the device accepted no more bytes");
            // Cut the partly written piece off, so the file ends after the
            // last complete record and readers see a clean, shorter file.
            [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(complete_offset_));
            close_file();
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // Moves only once the whole piece is written. complete_offset_ is left to the callers, because
    // a piece may be just part of a larger unit.
    offset_ += size;
    return true;
}

bool mcap_writer::write_complete(const uint8_t* data, std::size_t size) {
    if (!write_out(data, size)) {
        return false;
    }
    complete_offset_ = offset_;
    return true;
}

bool mcap_writer::open(const std::string& path, bool overwrite, const writer_options& options) {
    path_ = path;
    options_ = options;
    // O_EXCL makes the existence check and the creation one step, so a file that appears in
    // between is refused too.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        fail(errno == EEXIST ? "the file exists (give --overwrite to replace it)"
                             : std::strerror(errno));
        return false;
    }
    // Only zstd keeps a context between chunks; the lz4 path uses a one-shot call that needs none.
    if (options_.compression == chunk_compression::zstd) {
        compressor_ = std::make_unique<zstd_compressor>();
        if (compressor_->context == nullptr) {
            fail("no memory for the zstd compressor");
            close_file();
            return false;
        }
    }
    scratch_.clear();
    mcap::byte_writer out(scratch_);
    out.put_bytes(mcap::magic.data(), mcap::magic.size());
    const std::size_t record = out.begin_record(mcap::op_header);
    out.put_string(options_.profile);
    out.put_string(options_.library);
    out.end_record(record);
    // The data CRC starts with the very first byte of the file, magic included. Everything written
    // before the data end record has to pass through it in file order.
    data_crc_ = crc_update(0, scratch_.data(), scratch_.size());
    return write_complete(scratch_.data(), scratch_.size());
}

uint16_t mcap_writer::add_schema(std::string_view name, std::string_view encoding,
                                 std::span<const uint8_t> data) {
    // Numbering starts at 1 because MCAP reserves schema id 0 for channels without a schema.
    const auto id = static_cast<uint16_t>(schemas_.size() + 1);
    schemas_.push_back({id, std::string(name), std::string(encoding),
                        std::vector<uint8_t>(data.begin(), data.end())});
    scratch_.clear();
    mcap::byte_writer out(scratch_);
    put_schema_record(out, id, name, encoding, data);
    data_crc_ = crc_update(data_crc_, scratch_.data(), scratch_.size());
    // The id is returned even if this write fails; the failure shows in failed() and error().
    write_complete(scratch_.data(), scratch_.size());
    return id;
}

uint16_t mcap_writer::add_channel(uint16_t schema_id, std::string_view topic,
                                  std::string_view message_encoding,
                                  const metadata_pairs& metadata) {
    // The id doubles as the index into channels_, chunk_message_index_ and
    // channel_message_counts_, so the three must grow together and never lose an entry.
    const auto id = static_cast<uint16_t>(channels_.size());
    channels_.push_back(
        {id, schema_id, std::string(topic), std::string(message_encoding), metadata});
    chunk_message_index_.emplace_back();
    channel_message_counts_.push_back(0);
    scratch_.clear();
    mcap::byte_writer out(scratch_);
    put_channel_record(out, id, schema_id, topic, message_encoding, metadata);
    data_crc_ = crc_update(data_crc_, scratch_.data(), scratch_.size());
    write_complete(scratch_.data(), scratch_.size());
    return id;
}

bool mcap_writer::write_message(uint16_t channel_id, uint32_t sequence, uint64_t log_time,
                                uint64_t publish_time, std::span<const uint8_t> data) {
    // The channel check guards the indexing by channel_id further down. An unknown channel returns
    // false without setting error().
    if (failed_ || fd_ < 0 || channel_id >= channels_.size()) {
        return false;
    }
    // A message that would stretch the chunk past its span or size starts a new one.
    if (chunk_has_messages_ && (log_time - chunk_start_time_ >= options_.chunk_max_span_ns ||
                                chunk_records_.size() + data.size() > options_.chunk_max_bytes)) {
        // Runs before the append, so the new message opens the next chunk. With a 1 s span and a
        // chunk starting at 5 s, a message at 6 s lands in a new one. The difference is unsigned,
        // so a log time before the chunk's start wraps to a huge value and closes the chunk as
        // well.
        if (!write_chunk()) {
            return false;
        }
    }
    // Taken before the record is appended: the message index points at the record's opcode byte,
    // counted from the start of the uncompressed records.
    const uint64_t record_offset = chunk_records_.size();
    mcap::byte_writer out(chunk_records_);
    out.put<uint8_t>(mcap::op_message);
    // The length counts what follows it, the fixed fields below (2 + 4 + 8 + 8 bytes) plus the
    // payload. It is known up front, so the record is written without begin_record().
    out.put<uint64_t>(mcap::message_fixed_size + data.size());
    out.put<uint16_t>(channel_id);
    out.put<uint32_t>(sequence);
    out.put<uint64_t>(log_time);
    out.put<uint64_t>(publish_time);
    out.put_bytes(data.data(), data.size());

    chunk_message_index_[channel_id].emplace_back(log_time, record_offset);
    // The first message seeds both ends of the range; otherwise the minimum would still hold the
    // previous chunk's start.
    if (!chunk_has_messages_) {
        chunk_start_time_ = chunk_end_time_ = log_time;
        chunk_has_messages_ = true;
    }
    chunk_start_time_ = std::min(chunk_start_time_, log_time);
    chunk_end_time_ = std::max(chunk_end_time_, log_time);
    // The same seeding for the whole file. It relies on figures_.messages still being 0, so it
    // must stay ahead of the increment.
    if (figures_.messages == 0) {
        message_start_time_ = message_end_time_ = log_time;
    }
    message_start_time_ = std::min(message_start_time_, log_time);
    message_end_time_ = std::max(message_end_time_, log_time);
    ++channel_message_counts_[channel_id];
    ++figures_.messages;
    figures_.message_bytes += data.size();
    // A message larger than the limit is never split: it enters an empty chunk whole, and this
    // check writes that chunk out right away.
    if (chunk_records_.size() >= options_.chunk_max_bytes) {
        return write_chunk();
    }
    return true;
}

bool mcap_writer::flush_if_older(uint64_t now) {
    // With `now` before the chunk's start the unsigned difference wraps and looks old, so the last
    // test is what stops a flush. Having nothing to flush counts as success unless the writer has
    // failed.
    if (failed_ || !chunk_has_messages_ || now - chunk_start_time_ < options_.chunk_max_span_ns ||
        now < chunk_start_time_) {
        return !failed_;
    }
    return write_chunk();
}

bool mcap_writer::write_chunk() {
    // An empty chunk is never written, so finish() can call this unconditionally.
    if (!chunk_has_messages_) {
        return !failed_;
    }
    // Computed over the uncompressed records, so a reader can check the result of its
    // decompression.
    const uint32_t uncompressed_crc = crc_update(0, chunk_records_.data(), chunk_records_.size());
    // `records` points at whichever buffer goes to the file; without compression that is
    // chunk_records_ itself, with no copy.
    const uint8_t* records = chunk_records_.data();
    std::size_t records_size = chunk_records_.size();
    const char* compression = compression_name(options_.compression);
    if (options_.compression == chunk_compression::zstd) {
        // Sized for the worst case, so compression cannot fail for lack of room. The buffer is
        // reused from chunk to chunk.
        compressed_.resize(ZSTD_compressBound(chunk_records_.size()));
        const std::size_t size =
            ZSTD_compressCCtx(compressor_->context, compressed_.data(), compressed_.size(),
                              chunk_records_.data(), chunk_records_.size(), options_.zstd_level);
        if (ZSTD_isError(size)) {
            fail(std::string("zstd: ") + ZSTD_getErrorName(size));
            // Nothing of this chunk has reached the file yet, so closing is enough and no cut is
            // needed.
            close_file();
            return false;
        }
        records = compressed_.data();
        records_size = size;
    } else if (options_.compression == chunk_compression::lz4) {
        // One lz4 frame that declares its content size, in 4 MiB blocks.
        LZ4F_preferences_t preferences{};
        preferences.frameInfo.blockSizeID = LZ4F_max4MB;
        preferences.frameInfo.contentSize = chunk_records_.size();
        compressed_.resize(LZ4F_compressFrameBound(chunk_records_.size(), &preferences));
        const std::size_t size =
            LZ4F_compressFrame(compressed_.data(), compressed_.size(), chunk_records_.data(),
                               chunk_records_.size(), &preferences);
        if (LZ4F_isError(size)) {
            fail(std::string("lz4: ") + LZ4F_getErrorName(size));
            close_file();
            return false;
        }
        records = compressed_.data();
        records_size = size;
    }

    // The chunk record: its fixed fields, then the (compressed) records.
    scratch_.clear();
    // scratch_ holds the chunk's header and, behind it, the message indexes. The records belong
    // between the two in the file but are written from their own buffer, which saves copying them.
    mcap::byte_writer out(scratch_);
    out.put<uint8_t>(mcap::op_chunk);
    const std::size_t compression_length = std::strlen(compression);
    // The terms follow the fields below; the second 4 is the length prefix of the compression
    // name. For "zstd" and 1000 compressed bytes this gives 44 + 1000 = 1044.
    out.put<uint64_t>(8 + 8 + 8 + 4 + 4 + compression_length + 8 + records_size);
    out.put<uint64_t>(chunk_start_time_);
    out.put<uint64_t>(chunk_end_time_);
    out.put<uint64_t>(chunk_records_.size());
    out.put<uint32_t>(uncompressed_crc);
    out.put_string(compression);
    out.put<uint64_t>(records_size);
    const std::size_t chunk_header_size = scratch_.size();

    chunk_index_entry index{};
    index.start_time = chunk_start_time_;
    index.end_time = chunk_end_time_;
    index.chunk_offset = offset_;
    // Covers the whole record with its opcode and length field, 9 bytes more than the length
    // stored in the record.
    index.chunk_length = chunk_header_size + records_size;
    index.compressed_size = records_size;
    index.uncompressed_size = chunk_records_.size();

    // The message indexes follow the chunk, one per channel with messages in it.
    const uint64_t indexes_offset = offset_ + index.chunk_length;
    for (uint16_t channel = 0; channel < chunk_message_index_.size(); ++channel) {
        auto& entries = chunk_message_index_[channel];
        if (entries.empty()) {
            continue;
        }
        // Recorded before the index record begins, so it gives the record's first byte in the
        // file. With the chunk at 1000 and 1053 bytes long, the first index sits at 2053; if it
        // has two entries it takes 47 bytes, and the next one sits at 2100.
        index.message_index_offsets.emplace_back(
            channel, indexes_offset + (scratch_.size() - chunk_header_size));
        const std::size_t record = out.begin_record(mcap::op_message_index);
        out.put<uint16_t>(channel);
        // An entry is two 64-bit values, hence 16 bytes.
        out.put<uint32_t>(static_cast<uint32_t>(entries.size() * 16));
        for (const auto& [time, offset] : entries) {
            out.put<uint64_t>(time);
            out.put<uint64_t>(offset);
        }
        out.end_record(record);
        // Emptied for the next chunk; the channel's slot stays, as slots are found by channel id.
        entries.clear();
    }
    index.message_index_length = scratch_.size() - chunk_header_size;

    // Header, records, indexes: the same order as the writes below, or the CRC would not match the
    // file.
    data_crc_ = crc_update(data_crc_, scratch_.data(), chunk_header_size);
    data_crc_ = crc_update(data_crc_, records, records_size);
    data_crc_ = crc_update(data_crc_, scratch_.data() + chunk_header_size,
                           scratch_.size() - chunk_header_size);
    // The chunk and its indexes are one unit: on a failure the file is cut
    // back to before the chunk (write_out).
    if (!write_out(scratch_.data(), chunk_header_size) || !write_out(records, records_size) ||
        !write_out(scratch_.data() + chunk_header_size, scratch_.size() - chunk_header_size)) {
        return false;
    }
    // Set only after all three pieces are written, which is what makes them one unit for
    // write_out()'s cut.
    complete_offset_ = offset_;
    // Measured in log time, not wall time: with a 5 s interval and a sync at 100 s, a chunk ending
    // at 103 s is not synced and one ending at 105 s is.
    if (options_.sync_interval_ns != 0 &&
        chunk_end_time_ - synced_time_ >= options_.sync_interval_ns) {
        synced_time_ = chunk_end_time_;
        // Files on devices that cannot sync (pipes, /dev/null) carry on.
        if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
            fail(std::strerror(errno));
            close_file();
            return false;
        }
    }
    // Added only after the chunk is in the file, so the summary cannot list a chunk that was cut
    // off.
    chunk_indexes_.push_back(std::move(index));
    ++figures_.chunks;
    // Updated per chunk and at the end of finish(), so between chunks it leaves out the messages
    // still in memory.
    figures_.file_bytes = offset_;
    chunk_records_.clear();
    chunk_has_messages_ = false;
    return true;
}

bool mcap_writer::finish() {
    // A second call, or one without an open file, returns false and leaves error() as it was.
    if (fd_ < 0 || failed_) {
        return false;
    }
    if (!write_chunk()) {
        return false;
    }
    // Everything after the last chunk is built in memory and written in one go, so a failure cuts
    // back to the end of the data section.
    std::vector<uint8_t> tail;
    mcap::byte_writer out(tail);
    const std::size_t data_end = out.begin_record(mcap::op_data_end);
    out.put<uint32_t>(data_crc_);
    out.end_record(data_end);

    // offset_ stays put until the tail is written, so offset_ + tail.size() is the file position
    // of the next byte. With offset_ at 5000 and a 13-byte data end record, the summary starts at
    // 5013 in the file and at 13 in `tail`.
    const uint64_t summary_start = offset_ + tail.size();
    const std::size_t summary_at = tail.size();
    struct group {
        uint8_t op;
        uint64_t start, length;
    };
    // One entry per run of records of the same kind in the summary; each becomes a summary offset
    // record, letting a reader jump to the kind it wants. Kinds without records get no entry.
    std::vector<group> groups;
    auto open_group = [&](uint8_t op) { groups.push_back({op, offset_ + tail.size(), 0}); };
    auto close_group = [&] { groups.back().length = offset_ + tail.size() - groups.back().start; };

    if (!schemas_.empty()) {
        open_group(mcap::op_schema);
        for (const auto& schema : schemas_) {
            put_schema_record(out, schema.id, schema.name, schema.encoding, schema.data);
        }
        close_group();
    }
    if (!channels_.empty()) {
        open_group(mcap::op_channel);
        for (const auto& channel : channels_) {
            put_channel_record(out, channel.id, channel.schema_id, channel.topic,
                               channel.message_encoding, channel.metadata);
        }
        close_group();
    }
    // Written even for a file without messages, so the summary is never empty. The time range is
    // then 0 to 0.
    open_group(mcap::op_statistics);
    const std::size_t statistics = out.begin_record(mcap::op_statistics);
    out.put<uint64_t>(figures_.messages);
    out.put<uint16_t>(static_cast<uint16_t>(schemas_.size()));
    out.put<uint32_t>(static_cast<uint32_t>(channels_.size()));
    out.put<uint32_t>(0);  // attachments
    out.put<uint32_t>(0);  // metadata
    out.put<uint32_t>(static_cast<uint32_t>(chunk_indexes_.size()));
    out.put<uint64_t>(message_start_time_);
    out.put<uint64_t>(message_end_time_);
    const std::size_t counts = out.begin_prefixed();
    // Channels without messages are listed too, with a count of 0.
    for (uint16_t channel = 0; channel < channel_message_counts_.size(); ++channel) {
        out.put<uint16_t>(channel);
        out.put<uint64_t>(channel_message_counts_[channel]);
    }
    out.end_prefixed(counts);
    out.end_record(statistics);
    close_group();
    if (!chunk_indexes_.empty()) {
        open_group(mcap::op_chunk_index);
        for (const auto& index : chunk_indexes_) {
            const std::size_t record = out.begin_record(mcap::op_chunk_index);
            out.put<uint64_t>(index.start_time);
            out.put<uint64_t>(index.end_time);
            out.put<uint64_t>(index.chunk_offset);
            out.put<uint64_t>(index.chunk_length);
            const std::size_t offsets = out.begin_prefixed();
            for (const auto& [channel, offset] : index.message_index_offsets) {
                out.put<uint16_t>(channel);
                out.put<uint64_t>(offset);
            }
            out.end_prefixed(offsets);
            out.put<uint64_t>(index.message_index_length);
            // options_ is set once in open(), so one name holds for all chunks of the file.
            out.put_string(compression_name(options_.compression));
            out.put<uint64_t>(index.compressed_size);
            out.put<uint64_t>(index.uncompressed_size);
            out.end_record(record);
        }
        close_group();
    }

    const uint64_t summary_offset_start = offset_ + tail.size();
    for (const auto& g : groups) {
        const std::size_t record = out.begin_record(mcap::op_summary_offset);
        out.put<uint8_t>(g.op);
        out.put<uint64_t>(g.start);
        out.put<uint64_t>(g.length);
        out.end_record(record);
    }
    // Put together by hand because its CRC covers the footer's own opcode, length and two offsets:
    // they must be in `tail` before the CRC can be computed and appended.
    out.put<uint8_t>(mcap::op_footer);
    out.put<uint64_t>(mcap::footer_content_size);
    out.put<uint64_t>(summary_start);
    out.put<uint64_t>(summary_offset_start);
    // The summary CRC covers the summary, the summary offsets and the footer
    // up to (not including) the CRC itself.
    const uint32_t summary_crc = crc_update(0, tail.data() + summary_at, tail.size() - summary_at);
    out.put<uint32_t>(summary_crc);
    out.put_bytes(mcap::magic.data(), mcap::magic.size());

    // On failure the file is cut back to complete_offset_ and stays readable without a summary.
    if (!write_out(tail.data(), tail.size())) {
        return false;
    }
    // Syncs whatever the time since the last sync, so the tail is covered too; an interval of 0
    // turns this off as well.
    if (options_.sync_interval_ns != 0 && ::fdatasync(fd_) != 0 && errno != EINVAL &&
        errno != EROFS) {
        fail(std::strerror(errno));
        close_file();
        return false;
    }
    figures_.file_bytes = offset_;
    // Closed directly and not through close_file(), because some file systems report a failed
    // write only at close. fd_ is reset on both paths, so the destructor does not close the
    // descriptor again.
    if (::close(fd_) != 0) {
        fd_ = -1;
        fail(std::strerror(errno));
        return false;
    }
    fd_ = -1;
    return true;
}

}  // namespace recording
