// Writes MCAP files: messages in compressed chunks with message indexes,
// then a summary (schemas, channels, statistics, chunk indexes) and summary
// offsets, so readers can seek. The file is written under its final name and
// every chunk is complete on disk as soon as it is written: a writer killed
// mid-recording leaves a file whose complete chunks stay readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recording {

// How chunks are compressed. zstd makes the smallest files (level 1: the
// rig's chunks 3.3 times smaller than their messages); lz4 decompresses about
// twice as fast for files about 45 % larger (recordings meant for fast
// replay); none is the fastest to replay and the largest.
enum class chunk_compression { none, zstd, lz4 };

struct writer_options {
    chunk_compression compression = chunk_compression::zstd;
    int zstd_level = 1;  // 1 to 19, for zstd
    // A chunk is closed when its messages span this much log time...
    uint64_t chunk_max_span_ns = 1'000'000'000;
    // ...or hold this many bytes of records.
    std::size_t chunk_max_bytes = 8u << 20;
    // fdatasync after a chunk once this much log time has passed since the
    // last sync (0: never), so a power cut loses at most about that much.
    // Syncing every chunk would stall the writer on the disk many times a
    // second.
    uint64_t sync_interval_ns = 0;
    // Text of the header's library field.
    std::string library = "tq_recording 1.0";
    // Text of the header's profile field ("ros2" for CDR messages).
    std::string profile = "ros2";
};

// Figures of what has been written so far.
struct writer_figures {
    uint64_t messages = 0;
    uint64_t message_bytes = 0;  // payload bytes of every message
    uint64_t file_bytes = 0;     // bytes on disk
    uint64_t chunks = 0;
};

using metadata_pairs = std::vector<std::pair<std::string, std::string>>;

struct zstd_compressor;

class mcap_writer {
  public:
    mcap_writer();
    // Closes the file without a summary if finish() was not called; what was
    // written stays readable as a file without summary.
    ~mcap_writer();
    mcap_writer(const mcap_writer&) = delete;
    mcap_writer& operator=(const mcap_writer&) = delete;

    // Creates `path` and writes the magic and the header. An existing file is
    // refused unless `overwrite`. False with error() set on failure.
    bool open(const std::string& path, bool overwrite, const writer_options& options);

    // Adds a schema or a channel; its record goes to the file at once, so a
    // file read without summary knows it before its first message. Returns
    // the id (schemas from 1; channels from 0). Must follow open().
    uint16_t add_schema(std::string_view name, std::string_view encoding,
                        std::span<const uint8_t> data);
    uint16_t add_channel(uint16_t schema_id, std::string_view topic,
                         std::string_view message_encoding, const metadata_pairs& metadata = {});

    // Appends a message to the current chunk; the chunk is written out when
    // it is full or spans chunk_max_span_ns. Log times should not go
    // backwards (readers sort within a chunk, not across chunks). False once
    // a write has failed.
    bool write_message(uint16_t channel_id, uint32_t sequence, uint64_t log_time,
                       uint64_t publish_time, std::span<const uint8_t> data);

    // Writes out the current chunk when its first message is older than
    // chunk_max_span_ns at `now` (a log time): the writer's owner calls this
    // when no message has come for a while, so a quiet stream still reaches
    // the disk within the span.
    bool flush_if_older(uint64_t now);

    // Writes the last chunk, the data end, the summary, the footer and the
    // closing magic, and closes the file. False with error() on failure.
    bool finish();

    bool failed() const { return failed_; }
    // "cannot write FILE: reason", or empty.
    const std::string& error() const { return error_; }
    const writer_figures& figures() const { return figures_; }
    const std::string& path() const { return path_; }

  private:
    struct chunk_index_entry {
        uint64_t start_time, end_time, chunk_offset, chunk_length;
        std::vector<std::pair<uint16_t, uint64_t>> message_index_offsets;
        uint64_t message_index_length, compressed_size, uncompressed_size;
    };
    struct schema_entry {
        uint16_t id;
        std::string name, encoding;
        std::vector<uint8_t> data;
    };
    struct channel_entry {
        uint16_t id, schema_id;
        std::string topic, message_encoding;
        metadata_pairs metadata;
    };

    bool write_chunk();
    // Writes bytes; on failure sets error(), cuts the file back to
    // complete_offset_ and closes it.
    bool write_out(const uint8_t* data, std::size_t size);
    // write_out() of a whole record or unit, which then counts as complete.
    bool write_complete(const uint8_t* data, std::size_t size);
    void fail(const std::string& reason);
    void close_file();

    int fd_ = -1;
    std::string path_;
    writer_options options_;
    bool failed_ = false;
    std::string error_;
    uint64_t offset_ = 0;                          // bytes written to the file
    uint64_t complete_offset_ = 0;                 // end of the last complete record
    uint64_t synced_time_ = 0;                     // log time of the last sync
    uint32_t data_crc_ = 0;                        // CRC of the data section so far
    std::unique_ptr<zstd_compressor> compressor_;  // with zstd; kept from chunk to chunk

    std::vector<schema_entry> schemas_;
    std::vector<channel_entry> channels_;

    // The chunk being built: its records, time range and message indexes.
    std::vector<uint8_t> chunk_records_;
    uint64_t chunk_start_time_ = 0, chunk_end_time_ = 0;
    bool chunk_has_messages_ = false;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> chunk_message_index_;  // per channel
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> scratch_;

    std::vector<chunk_index_entry> chunk_indexes_;
    std::vector<uint64_t> channel_message_counts_;
    uint64_t message_start_time_ = 0, message_end_time_ = 0;
    writer_figures figures_;
};

}  // namespace recording
