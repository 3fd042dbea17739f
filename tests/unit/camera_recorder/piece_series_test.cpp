// The files of a recording: one file, or numbered pieces each a whole MCAP
// file that begins with its head, ended between two items; the black box
// that deletes the oldest pieces; and the numbering that goes on after the
// pieces already in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcap_reader.h"
#include "piece_series.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using recording::piece_series;

constexpr uint64_t second_ns = 1'000'000'000;

// A head of one schema, one channel and one message on "/head", and an item
// channel "/items" (the camera 0 a queue item would name).
recording::file_head test_head() {
    return [](recording::mcap_writer& writer, uint64_t log_time,
              std::vector<recording::camera_channels>& channels) {
        const uint8_t schema_text[] = {'{', '}'};
        const uint16_t schema = writer.add_schema("test.Head", "jsonschema", schema_text);
        const uint16_t head = writer.add_channel(schema, "/head", "json");
        recording::camera_channels items;
        items.depth = writer.add_channel(schema, "/items", "json");
        channels = {items};
        const uint8_t message[] = {'{', '}'};
        return writer.write_message(head, 0, log_time, log_time, message);
    };
}

// One item: a message of `bytes` bytes with its sequence number, as the
// writer thread writes an item after before_item().
void write_item(piece_series& files, uint32_t sequence, uint64_t log_time, std::size_t bytes) {
    ASSERT_EQ(files.before_item(log_time), piece_series::step::go_on) << files.error();
    std::vector<uint8_t> data(bytes, static_cast<uint8_t>(sequence));
    ASSERT_TRUE(files.writer().write_message(files.channels()[0].depth, sequence, log_time,
                                             log_time, data));
}

struct file_content {
    bool summary = false;
    std::string first_topic;
    std::vector<uint32_t> sequences;  // of "/items"
    std::string error;
};

file_content read_file(const fs::path& path) {
    file_content content;
    recording::mcap_reader reader;
    if (!reader.open(path.string())) {
        content.error = reader.error();
        return content;
    }
    content.summary = reader.has_summary();
    recording::message_view message;
    while (reader.next(message)) {
        if (content.first_topic.empty()) {
            content.first_topic = message.channel->topic;
        }
        if (message.channel->topic == "/items") {
            content.sequences.push_back(message.sequence);
        }
    }
    content.error = reader.error();
    return content;
}

std::vector<std::string> mcap_names(const scratch_dir& dir) {
    std::vector<std::string> names = dir.names();
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PieceSeries, NamesPiecesAfterTheFileWithFourDigitsAndMore) {
    EXPECT_EQ(recording::piece_path("rig.mcap", 1), "rig_0001.mcap");
    EXPECT_EQ(recording::piece_path("out/rig.mcap", 12), "out/rig_0012.mcap");
    EXPECT_EQ(recording::piece_path("rig", 3), "rig_0003.mcap");
    EXPECT_EQ(recording::piece_path("a.b.mcap", 12345), "a.b_12345.mcap");
}

struct split_case {
    const char* name;
    uint64_t split_bytes;
    uint64_t split_ns;
};
void PrintTo(const split_case& c, std::ostream* out) {
    *out << c.name;
}
class PieceSeriesSplit : public testing::TestWithParam<split_case> {};

// Every item lands in exactly one piece, in order; every piece is a whole
// file that starts with its head.
TEST_P(PieceSeriesSplit, KeepsEveryItemOnceAndEveryPieceWhole) {
    const split_case& c = GetParam();
    scratch_dir dir;
    recording::series_options options;
    options.path = dir.file("rig.mcap");
    options.split_bytes = c.split_bytes;
    options.split_ns = c.split_ns;
    options.writer.compression = recording::chunk_compression::none;
    options.writer.chunk_max_bytes = 64 * 1024;
    piece_series files(options, test_head());
    ASSERT_TRUE(files.open()) << files.error();
    const uint64_t start = 1'000 * second_ns;
    for (uint32_t sequence = 1; sequence <= 100; ++sequence) {
        write_item(files, sequence, start + sequence * second_ns / 10, 20'000);
    }
    ASSERT_TRUE(files.finish()) << files.error();

    const std::vector<std::string> names = mcap_names(dir);
    ASSERT_GE(names.size(), 3u);
    std::vector<uint32_t> all;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], fs::path(recording::piece_path("rig.mcap", i + 1)).string());
        const file_content content = read_file(dir.path() / names[i]);
        EXPECT_EQ(content.error, "") << names[i];
        EXPECT_TRUE(content.summary) << names[i];
        EXPECT_EQ(content.first_topic, "/head") << names[i];
        EXPECT_FALSE(content.sequences.empty()) << names[i];
        all.insert(all.end(), content.sequences.begin(), content.sequences.end());
    }
    std::vector<uint32_t> expected(100);
    for (uint32_t i = 0; i < 100; ++i) {
        expected[i] = i + 1;
    }
    EXPECT_EQ(all, expected);
    EXPECT_EQ(files.finished_files().size(), names.size());
}

const split_case split_cases[] = {
    {"by_size", 300'000, 0},
    {"by_time", 0, 3 * second_ns},
    {"by_either", 500'000, 2 * second_ns},
};
INSTANTIATE_TEST_SUITE_P(Limits, PieceSeriesSplit, testing::ValuesIn(split_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without limits it is one file under its own name; an existing one is
// refused unless overwriting, and temporary names are renamed when finished.
TEST(PieceSeries, OneFileUnderItsNameWrittenUnderATemporaryOneWhenAsked) {
    scratch_dir dir;
    recording::series_options options;
    options.path = dir.file("one.mcap");
    options.temporary_names = true;
    piece_series files(options, test_head());
    ASSERT_TRUE(files.open()) << files.error();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"one.mcap.partial"});
    write_item(files, 1, 5 * second_ns, 100);
    ASSERT_TRUE(files.finish());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"one.mcap"});
    EXPECT_EQ(files.current_number(), 0u);
    EXPECT_TRUE(read_file(dir.path() / "one.mcap").summary);

    piece_series again(options, test_head());
    options.temporary_names = false;
    piece_series refused(options, test_head());
    EXPECT_FALSE(refused.open());
    EXPECT_NE(refused.error().find("the file exists"), std::string::npos) << refused.error();
}

// A black box: while the kept pieces, earlier runs' included, hold more than
// the limit, the oldest goes; numbering goes on after the highest piece in
// the folder; files that only look like pieces are left alone.
TEST(PieceSeries, BlackBoxDeletesTheOldestPiecesAndGoesOnAfterEarlierRuns) {
    scratch_dir dir;
    for (const char* name : {"box_0003.mcap", "box_0007.mcap"}) {
        std::ofstream(dir.file(name)) << std::string(400'000, 'x');
    }
    for (const char* name : {"box_12.mcap", "box_0008.mcap.txt", "other_0009.mcap"}) {
        std::ofstream(dir.file(name)) << "not a piece";
    }
    recording::series_options options;
    options.path = dir.file("box.mcap");
    options.split_bytes = 250'000;
    options.keep_bytes = 1'000'000;
    options.writer.compression = recording::chunk_compression::none;
    options.writer.chunk_max_bytes = 64 * 1024;
    piece_series files(options, test_head());
    ASSERT_TRUE(files.open()) << files.error();
    EXPECT_EQ(files.current_number(), 8u);
    uint64_t most = 0;
    for (uint32_t sequence = 1; sequence <= 100; ++sequence) {
        write_item(files, sequence, (10 + sequence) * second_ns, 30'000);
        uint64_t on_disk = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("box_0")) {
                on_disk += entry.file_size();
            }
        }
        most = std::max(most, on_disk);
    }
    ASSERT_TRUE(files.finish());
    // The earlier runs' pieces went first, then this run's oldest.
    EXPECT_FALSE(fs::exists(dir.path() / "box_0003.mcap"));
    EXPECT_FALSE(fs::exists(dir.path() / "box_0007.mcap"));
    EXPECT_FALSE(fs::exists(dir.path() / "box_0008.mcap"));
    EXPECT_GT(files.deleted_count(), 2u);
    // At most the limit and the piece being written (plus its open chunk).
    EXPECT_LE(most, options.keep_bytes + options.split_bytes + 2 * options.writer.chunk_max_bytes);
    // What is kept is the newest run of items, continuous, each piece whole.
    std::vector<uint32_t> kept;
    for (const recording::series_file& file : files.finished_files()) {
        const file_content content = read_file(file.path);
        EXPECT_TRUE(content.summary) << file.path;
        kept.insert(kept.end(), content.sequences.begin(), content.sequences.end());
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), 100u);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], kept[i - 1] + 1);
    }
    for (const char* name : {"box_12.mcap", "box_0008.mcap.txt", "other_0009.mcap"}) {
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    }
}

// Free space below the floor: the oldest piece goes (black box) or else the
// file is finished and the series says so; never a half-written file.
TEST(PieceSeries, FinishesTheFileWhenTheFreeSpaceFallsBelowItsFloor) {
    scratch_mount disk("size=4m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    recording::series_options options;
    options.path = (disk.path() / "low.mcap").string();
    options.split_bytes = 400'000;
    options.min_free_bytes = 2'000'000;
    options.writer.compression = recording::chunk_compression::none;
    options.writer.chunk_max_bytes = 64 * 1024;
    piece_series files(options, test_head());
    ASSERT_TRUE(files.open()) << files.error();
    piece_series::step step = piece_series::step::go_on;
    uint32_t sequence = 0;
    while (step == piece_series::step::go_on && sequence < 1000) {
        ++sequence;
        // Time steps of a second, so the space is looked at before each item.
        step = files.before_item(sequence * second_ns);
        if (step == piece_series::step::go_on) {
            std::vector<uint8_t> data(30'000, 1);
            ASSERT_TRUE(files.writer().write_message(files.channels()[0].depth, sequence,
                                                     sequence * second_ns, 0, data));
        }
    }
    ASSERT_EQ(step, piece_series::step::out_of_space) << files.error();
    EXPECT_TRUE(files.finish());  // nothing left to finish
    for (const std::string& name : disk.names()) {
        const file_content content = read_file(disk.path() / name);
        EXPECT_EQ(content.error, "") << name;
        EXPECT_TRUE(content.summary) << name;
    }
    EXPECT_GE(disk.names().size(), 2u);

    // As a black box the same disk keeps going by deleting the oldest.
    scratch_mount box_disk("size=4m");
    ASSERT_TRUE(box_disk.mounted());
    options.path = (box_disk.path() / "box.mcap").string();
    options.keep_bytes = 100'000'000;
    piece_series box(options, test_head());
    ASSERT_TRUE(box.open());
    for (uint32_t i = 1; i <= 300; ++i) {
        write_item(box, i, i * second_ns, 30'000);
    }
    ASSERT_TRUE(box.finish());
    EXPECT_GT(box.deleted_count(), 0u);
}

}  // namespace
