// The files of one recording: a single MCAP file, or a series of pieces
// "<name>_0001.mcap", "<name>_0002.mcap", ... (the number takes more digits
// past 9999). Each piece is a complete MCAP file that begins with what a
// reader needs (the caller's head: schemas, channels, device records,
// settings); a piece ends and the next begins between two queue items once it
// reaches its size or time limit, so no item is split between pieces or
// written twice. As a black box it deletes the oldest pieces while all of them
// together hold more than a size, and it watches the file system's free space.
//
// Made and opened on one thread, then used by the writer thread alone (see
// queue_writer.h); what other threads show of it goes through write_progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_recording.h"
#include "mcap_writer.h"

namespace recording {

struct series_options {
    // The file; with pieces the name they are numbered after: "rig.mcap"
    // gives "rig_0001.mcap", ... (a name without ".mcap" gets it appended).
    std::string path;
    uint64_t split_bytes = 0;  // a piece ends once its file holds this many bytes (0: no limit)
    uint64_t split_ns = 0;     // ...or once it spans this much log time (0: no limit)
    // Pieces only: while all pieces of the name (earlier runs' included)
    // hold more than this, the oldest is deleted (0: every piece is kept).
    uint64_t keep_bytes = 0;
    // When the file system's free space falls below this, the oldest piece is
    // deleted (with keep_bytes) or else the current file is finished and the
    // series ends (0: not watched).
    uint64_t min_free_bytes = 0;
    bool overwrite = false;        // a single file: replace an existing one
    bool temporary_names = false;  // each file written as "<file>.partial", renamed when finished
    writer_options writer;
};

// Whether `options` asks for pieces.
inline bool splits(const series_options& options) {
    return options.split_bytes != 0 || options.split_ns != 0;
}

// "<name>_<number>.mcap" for the series' path, the number with at least four digits.
std::string piece_path(const std::string& path, uint64_t number);

// Writes what every file starts with into a freshly opened writer, its
// messages with `log_time` (no later than the first item the file gets), and
// fills `channels` (indexed by a queue item's camera). False when it failed.
using file_head = std::function<bool(mcap_writer& writer, uint64_t log_time,
                                     std::vector<camera_channels>& channels)>;

// One file of the series.
struct series_file {
    std::string path;     // final path
    uint64_t number = 0;  // piece number; 0 for a single file
    uint64_t bytes = 0;   // size when finished
};

class piece_series {
  public:
    piece_series(series_options options, file_head head);
    piece_series(const piece_series&) = delete;
    piece_series& operator=(const piece_series&) = delete;

    // Opens the first file (the piece after the highest one of the name
    // already in its folder) and writes its head. False with error().
    bool open();

    // The writer of the current file and its channels.
    mcap_writer& writer() { return *writer_; }
    const std::vector<camera_channels>& channels() const { return channels_; }

    enum class step {
        go_on,         // write the next item
        out_of_space,  // free space fell short with nothing to delete: the file is finished
        failed,        // a write, a finish or a rename failed: see error()
    };
    // Before the item stamped `log_time` is written: frees space and keeps
    // the size of the pieces in bounds by deleting the oldest ones, and ends
    // the piece and begins the next when it is due (whose head then carries
    // that log time, so log times never go back within a file).
    step before_item(uint64_t log_time);

    // Finishes the current file (its last chunk and summary) and, with
    // temporary names, renames it into place. False with error().
    bool finish();

    // "cannot write FILE: reason" (or a rename's failure), or empty.
    std::string error() const;
    // The current file's final path.
    const std::string& current_path() const { return current_.path; }
    // The current piece's number (0 for a single file).
    uint64_t current_number() const { return current_.number; }
    // Bytes of every file of this run, deleted ones included: never goes back.
    uint64_t bytes_written() const;
    uint64_t message_bytes() const;
    // Files this run finished and has not deleted, in order.
    const std::vector<series_file>& finished_files() const { return finished_; }
    uint64_t deleted_count() const { return deleted_; }

  private:
    bool open_file(uint64_t log_time);
    bool finish_file();
    bool delete_oldest();
    bool space_is_short(uint64_t now);

    series_options options_;
    file_head head_;
    std::unique_ptr<mcap_writer> writer_;
    std::vector<camera_channels> channels_;
    series_file current_;
    std::string writing_path_;  // current_.path, or its temporary name
    uint64_t piece_start_ns_ = 0;
    uint64_t next_number_ = 1;
    std::vector<series_file> finished_;      // this run's, kept
    std::vector<series_file> older_pieces_;  // earlier runs', kept (black box only)
    uint64_t finished_bytes_ = 0;            // every finished file of this run
    uint64_t finished_message_bytes_ = 0;
    uint64_t kept_bytes_ = 0;  // the finished pieces still kept, older runs' included
    uint64_t deleted_ = 0;
    uint64_t last_space_check_ns_ = 0;
    bool file_open_ = false;
    std::string error_;
};

}  // namespace recording
