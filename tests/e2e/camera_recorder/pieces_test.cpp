// camera_recorder in pieces: every piece a whole MCAP file that reads alone
// and starts with the device list and each camera's records, the pieces
// together holding every frame the recorder queued exactly once with
// continuous frame numbers; the black box that keeps the latest pieces; and
// the free-space floor on a small disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "recorder_checks.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace recorder_test;

// The pieces "<stem>_NNNN.mcap" in `folder`, in order of their numbers.
std::vector<fs::path> pieces_of(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(stem + "_") && name.ends_with(".mcap")) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

int piece_number(const fs::path& piece) {
    const std::string name = piece.stem().string();
    return std::stoi(name.substr(name.rfind('_') + 1));
}

struct pieces_read {
    std::map<std::string, std::string> sums;              // over every piece
    std::set<std::string> twice;                          // keys found in two pieces
    std::map<std::string, std::vector<uint32_t>> frames;  // camera -> sequences in piece order
};

// Reads every piece, each alone: whole (summary), with its head.
pieces_read read_pieces(const std::vector<fs::path>& pieces, int cameras) {
    pieces_read all;
    for (const fs::path& piece : pieces) {
        const read_back found = read_recording(piece);
        EXPECT_EQ(found.error, "") << piece;
        EXPECT_TRUE(found.summary) << piece;
        if (found.topics.empty()) {
            ADD_FAILURE() << piece << " holds no message";
            continue;
        }
        EXPECT_EQ(found.topics.front(), "/device_list") << piece;
        EXPECT_EQ(std::count(found.topics.begin(), found.topics.end(), "/device_list"), 1) << piece;
        for (const char* head : {"device_info", "settings"}) {
            EXPECT_EQ(found.counts.count(head) ? found.counts.at(head) : 0, cameras)
                << piece << " " << head;
        }
        for (const auto& [key, sum] : found.sums) {
            if (!all.sums.emplace(key, sum).second) {
                all.twice.insert(key);
            }
        }
        for (const auto& [camera, sequences] : found.frames) {
            auto& into = all.frames[camera];
            into.insert(into.end(), sequences.begin(), sequences.end());
        }
    }
    return all;
}

// Frame numbers one after the other.
void expect_continuous(const std::vector<uint32_t>& sequences, const std::string& what) {
    ASSERT_FALSE(sequences.empty()) << what;
    for (std::size_t i = 1; i < sequences.size(); ++i) {
        ASSERT_EQ(sequences[i], sequences[i - 1] + 1) << what << " at " << i;
    }
}

struct split_case {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const split_case& c, std::ostream* out) {
    *out << c.name;
}
class CameraRecorderPieces : public testing::TestWithParam<split_case> {};

TEST_P(CameraRecorderPieces, HoldEveryQueuedFrameOnceAndEachReadsAlone) {
    std::vector<std::string> args = {"--all",    "--seconds", "3",       "--checksums",
                                     "sums.txt", "--output",  "rig.mcap"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    e2e::program_session session("camera_recorder", "", recorder_args(args));
    const e2e::run_result run = session.finish(60s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("recording 2 cameras to rig_0001.mcap and the pieces after it"),
              std::string::npos)
        << run.err;

    const std::vector<fs::path> pieces = pieces_of(session.work_dir(), "rig");
    ASSERT_GE(pieces.size(), 2u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(piece_number(pieces[i]), static_cast<int>(i + 1)) << pieces[i];
    }
    EXPECT_FALSE(fs::exists(session.work_dir() / "rig.mcap"));
    EXPECT_NE(run.out.find("rig_0001.mcap to " + pieces.back().filename().string() + " (" +
                           std::to_string(pieces.size()) + " pieces)"),
              std::string::npos)
        << run.out;

    const pieces_read all = read_pieces(pieces, 2);
    EXPECT_TRUE(all.twice.empty()) << *all.twice.begin() << " is in two pieces";
    // Every buffer the recorder queued is in exactly one piece, unchanged.
    EXPECT_EQ(all.sums, read_checksums(session.work_dir() / "sums.txt"));
    if (run.out.find("dropped 0 frames") != std::string::npos) {
        for (const auto& [camera, sequences] : all.frames) {
            expect_continuous(sequences, "camera " + camera);
            EXPECT_EQ(sequences.front(), 1u);
        }
    }
}

const split_case split_cases[] = {
    {"every_second", {"--split-seconds", "1"}},
    {"every_8_mb", {"--split-mb", "8"}},
};
INSTANTIATE_TEST_SUITE_P(Limits, CameraRecorderPieces, testing::ValuesIn(split_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The black box keeps the latest pieces within its size: an earlier run's
// piece goes first, then this run's oldest; what stays is a continuous run of
// frames ending with the last.
TEST(CameraRecorderBlackBox, KeepsTheLatestPiecesWithinItsSize) {
    e2e::run_options options = recorder_args(
        {"--seconds", "4", "--split-mb", "2", "--keep-mb", "8", "--output", "box.mcap"});
    e2e::program_session session("camera_recorder", "", options);
    const e2e::run_result run = session.finish(60s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<fs::path> pieces = pieces_of(session.work_dir(), "box");
    ASSERT_FALSE(pieces.empty());
    EXPECT_GT(piece_number(pieces.front()), 1) << "the oldest pieces were deleted";
    EXPECT_NE(run.out.find("older deleted)"), std::string::npos) << run.out;
    uint64_t total = 0, largest = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(piece_number(pieces[i]), piece_number(pieces.front()) + static_cast<int>(i));
        total += fs::file_size(pieces[i]);
        largest = std::max<uint64_t>(largest, fs::file_size(pieces[i]));
    }
    EXPECT_LE(total, (8u << 20) + largest);
    const pieces_read kept = read_pieces(pieces, 1);
    EXPECT_TRUE(kept.twice.empty());
    if (run.out.find("dropped 0 frames") != std::string::npos) {
        expect_continuous(kept.frames.at("0"), "kept frames");
    }

    // Started again on the same name, it goes on after the kept pieces and
    // counts them: the oldest of the earlier run goes first.
    const fs::path first_kept = pieces.front();
    e2e::run_options again = options;
    again.args = {"--seconds", "2", "--split-mb", "2",
                  "--keep-mb", "8", "--output",   (session.work_dir() / "box.mcap").string()};
    e2e::program_session second("camera_recorder", "", again);
    const e2e::run_result run2 = second.finish(60s, true);
    ASSERT_EQ(run2.exit_code, 0) << run2.err;
    char next[32];
    std::snprintf(next, sizeof next, "box_%04d.mcap", piece_number(pieces.back()) + 1);
    EXPECT_NE(run2.err.find(next), std::string::npos) << run2.err;
    EXPECT_FALSE(fs::exists(first_kept));
}

// On a small disk the recorder stops before it is full: the file being
// written is finished (every file whole), one message, status 1. As a black
// box it deletes the oldest pieces instead and goes on.
TEST(CameraRecorderDiskSpace, StopsWithWholeFilesOrDeletesTheOldestPiece) {
    scratch_mount disk("size=40m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const std::string output = (disk.path() / "low.mcap").string();
    e2e::program_session session("camera_recorder", "",
                                 recorder_args({"--seconds", "30", "--split-mb", "4",
                                                "--min-free-mb", "16", "--output", output}));
    const e2e::run_result run = session.finish(60s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("camera_recorder: the free space on the file system of " +
                           disk.path().string() + "/low_"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("fell below 16 MB"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("stopped by low disk space"), std::string::npos) << run.out;
    const std::vector<fs::path> pieces = pieces_of(disk.path(), "low");
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.size(), disk.names().size()) << "a file that is not a whole piece";
    read_pieces(pieces, 1);

    // 8 MB above the floor: the black box deletes a piece after two of them
    // however slowly it records (under ThreadSanitizer, 40 MB was not reached).
    scratch_mount box_disk("size=24m");
    ASSERT_TRUE(box_disk.mounted());
    e2e::program_session box(
        "camera_recorder", "",
        recorder_args({"--seconds", "4", "--split-mb", "4", "--keep-mb", "1000", "--min-free-mb",
                       "16", "--output", (box_disk.path() / "box.mcap").string()}));
    const e2e::run_result box_run = box.finish(60s, true);
    EXPECT_EQ(box_run.exit_code, 0) << box_run.err;
    EXPECT_NE(box_run.out.find("older deleted)"), std::string::npos) << box_run.out;
    const std::vector<fs::path> kept = pieces_of(box_disk.path(), "box");
    EXPECT_GT(piece_number(kept.front()), 1);
    read_pieces(kept, 1);
}

}  // namespace
