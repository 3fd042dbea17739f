// The MCAP writer and reader: what is written comes back in log-time order,
// whole or cut short, and damaged files end in a clear error, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mcap_format.h"
#include "mcap_reader.h"
#include "mcap_writer.h"
#include "scratch_dir.h"

namespace {

using recording::mcap_reader;
using recording::mcap_writer;
using recording::message_view;
using recording::writer_options;

struct sent {
    std::string topic;
    uint64_t log_time;
    uint32_t sequence;
    std::string data;
    bool operator==(const sent&) const = default;
};

void PrintTo(const sent& m, std::ostream* os) {
    *os << m.topic << "@" << m.log_time << "#" << m.sequence;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Writes `messages` on the topics they name (channels in first-use order).
// With `finish` false the file is left as a killed writer leaves it.
void write_file(const std::string& path, const std::vector<sent>& messages,
                const writer_options& options, bool finish = true) {
    mcap_writer writer;
    ASSERT_TRUE(writer.open(path, false, options)) << writer.error();
    const uint16_t schema = writer.add_schema("test.Text", "jsonschema", bytes_of("{}"));
    std::vector<std::string> topics;
    for (const sent& m : messages) {
        auto found = std::find(topics.begin(), topics.end(), m.topic);
        if (found == topics.end()) {
            writer.add_channel(schema, m.topic, "json", {{"origin", "test"}});
            topics.push_back(m.topic);
            found = topics.end() - 1;
        }
        const auto channel = static_cast<uint16_t>(found - topics.begin());
        ASSERT_TRUE(writer.write_message(channel, m.sequence, m.log_time, m.log_time + 1,
                                         bytes_of(m.data)));
    }
    if (finish) {
        ASSERT_TRUE(writer.finish()) << writer.error();
    }
}

struct read_result {
    bool opened = false;
    bool summary = false;
    std::vector<sent> messages;
    std::string error;
    std::vector<std::string> notes;
};

read_result read_file(const std::string& path, std::set<std::string> topics = {}) {
    read_result result;
    mcap_reader reader;
    result.opened = reader.open(path);
    result.summary = reader.has_summary();
    reader.select_topics(std::move(topics));
    message_view m;
    while (result.opened && reader.next(m)) {
        EXPECT_EQ(m.publish_time, m.log_time + 1);
        result.messages.push_back(
            {m.channel->topic, m.log_time, m.sequence, std::string(m.data.begin(), m.data.end())});
    }
    result.error = reader.error();
    result.notes = reader.notes();
    return result;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// 300 messages on three topics, 10 ms apart: three chunks of one second.
std::vector<sent> three_seconds() {
    std::vector<sent> messages;
    const char* topics[] = {"/a", "/b", "/c"};
    for (uint32_t i = 0; i < 300; ++i) {
        messages.push_back({topics[i % 3], 1'000'000'000ull + i * 10'000'000ull, i,
                            "message " + std::to_string(i) + std::string(i % 50, 'x')});
    }
    return messages;
}

// Writer options for "none", "lz4" or "zstd-<level>".
writer_options compressed_with(const std::string& compression) {
    writer_options options;
    if (compression == "none") {
        options.compression = recording::chunk_compression::none;
    } else if (compression == "lz4") {
        options.compression = recording::chunk_compression::lz4;
    } else {
        options.zstd_level = std::stoi(compression.substr(5));
    }
    return options;
}

class McapRoundTrip : public ::testing::TestWithParam<std::string> {};

// Finished files come back whole through the summary; unfinished ones by
// scanning; either way in log-time order, for every compression.
TEST_P(McapRoundTrip, MessagesComeBackInOrder) {
    scratch_dir dir;
    const writer_options options = compressed_with(GetParam());
    const auto messages = three_seconds();
    write_file(dir.file("done.mcap"), messages, options);
    write_file(dir.file("killed.mcap"), messages, options, /*finish=*/false);

    const read_result done = read_file(dir.file("done.mcap"));
    EXPECT_TRUE(done.summary);
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(done.messages, messages);

    // A writer that never finished leaves its last chunk unwritten: the
    // messages of the complete chunks come back.
    const read_result killed = read_file(dir.file("killed.mcap"));
    EXPECT_FALSE(killed.summary);
    EXPECT_EQ(killed.error, "");
    ASSERT_EQ(killed.messages.size(), 200u);
    EXPECT_TRUE(std::equal(killed.messages.begin(), killed.messages.end(), messages.begin()));

    const read_result only_b = read_file(dir.file("done.mcap"), {"/b"});
    ASSERT_EQ(only_b.messages.size(), 100u);
    EXPECT_EQ(only_b.messages.front(), messages[1]);

    mcap_reader reader;
    ASSERT_TRUE(reader.open(dir.file("done.mcap")));
    ASSERT_TRUE(reader.statistics().has_value());
    EXPECT_EQ(reader.statistics()->message_count, 300u);
    EXPECT_EQ(reader.statistics()->chunk_count, 3u);
    EXPECT_EQ(reader.channels().at(0).metadata.at(0).second, "test");
    EXPECT_EQ(reader.find_channel("/c")->schema->name, "test.Text");
}

INSTANTIATE_TEST_SUITE_P(Compression, McapRoundTrip,
                         ::testing::Values("none", "zstd-1", "zstd-3", "lz4"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Chunks whose times overlap (one message per chunk, times out of order)
// are merged, with and without the summary; rewind starts over.
TEST(McapReader, MergesOverlappingChunksAndRewinds) {
    scratch_dir dir;
    writer_options options;
    options.chunk_max_bytes = 1;
    const std::vector<sent> written = {
        {"/t", 100, 0, "a"}, {"/t", 300, 1, "b"}, {"/t", 200, 2, "c"}, {"/t", 400, 3, "d"}};
    write_file(dir.file("done.mcap"), written, options);
    write_file(dir.file("killed.mcap"), written, options, false);
    const std::vector<sent> ordered = {written[0], written[2], written[1], written[3]};
    EXPECT_EQ(read_file(dir.file("done.mcap")).messages, ordered);
    EXPECT_EQ(read_file(dir.file("killed.mcap")).messages, ordered);

    mcap_reader reader;
    ASSERT_TRUE(reader.open(dir.file("done.mcap")));
    message_view m;
    ASSERT_TRUE(reader.next(m));
    ASSERT_TRUE(reader.next(m));
    ASSERT_TRUE(reader.rewind());
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.log_time, 100u);
}

// A chunk is written out once its first message is a span old, so a quiet
// stream reaches the disk without waiting for the next message.
TEST(McapWriter, FlushesAQuietChunkAfterItsSpan) {
    scratch_dir dir;
    mcap_writer writer;
    ASSERT_TRUE(writer.open(dir.file("quiet.mcap"), false, writer_options{}));
    const uint16_t schema = writer.add_schema("s", "jsonschema", bytes_of("{}"));
    const uint16_t channel = writer.add_channel(schema, "/quiet", "json");
    ASSERT_TRUE(writer.write_message(channel, 0, 5'000'000'000, 5'000'000'001, bytes_of("1")));
    ASSERT_TRUE(writer.flush_if_older(5'500'000'000));
    EXPECT_EQ(writer.figures().chunks, 0u);
    ASSERT_TRUE(writer.flush_if_older(6'000'000'000));
    EXPECT_EQ(writer.figures().chunks, 1u);
    EXPECT_EQ(read_file(dir.file("quiet.mcap")).messages.size(), 1u);
}

TEST(McapWriter, RefusesAnExistingFileUnlessOverwriting) {
    scratch_dir dir;
    put_file(dir.file("taken.mcap"), bytes_of("keep"));
    mcap_writer refused;
    EXPECT_FALSE(refused.open(dir.file("taken.mcap"), false, writer_options{}));
    EXPECT_NE(refused.error().find("the file exists"), std::string::npos);
    EXPECT_EQ(file_bytes(dir.file("taken.mcap")), bytes_of("keep"));
    mcap_writer replacing;
    EXPECT_TRUE(replacing.open(dir.file("taken.mcap"), true, writer_options{}));
}

// A file cut at any byte: never a crash; once the header is whole, no
// error either, and the messages are a leading part of what was written.
TEST(McapReader, AnyCutGivesALeadingPartOfTheMessages) {
    scratch_dir dir;
    writer_options options;
    options.chunk_max_bytes = 2000;
    const auto messages = three_seconds();
    write_file(dir.file("whole.mcap"), messages, options);
    const auto whole = file_bytes(dir.file("whole.mcap"));
    for (std::size_t cut = 0; cut < whole.size(); cut += 37) {
        put_file(dir.file("cut.mcap"), {whole.begin(), whole.begin() + cut});
        const read_result result = read_file(dir.file("cut.mcap"));
        if (!result.opened) {
            EXPECT_LT(cut, 60u) << "only a cut inside the header may refuse the file";
            continue;
        }
        EXPECT_EQ(result.error, "") << "cut at " << cut;
        ASSERT_LE(result.messages.size(), messages.size());
        EXPECT_TRUE(std::equal(result.messages.begin(), result.messages.end(), messages.begin()))
            << "cut at " << cut;
    }
}

// Offsets of the parts of a small finished file, for damaging them.
struct file_layout {
    std::vector<uint8_t> bytes;
    std::size_t chunk = 0;   // opcode of the first chunk
    std::size_t footer = 0;  // opcode of the footer
};

file_layout small_file(const scratch_dir& dir, const std::string& compression) {
    write_file(dir.file("small.mcap"), three_seconds(), compressed_with(compression));
    file_layout layout;
    layout.bytes = file_bytes(dir.file("small.mcap"));
    // Records after the magic: header, schema, channels, then chunks.
    std::size_t at = recording::mcap::magic.size();
    while (layout.bytes[at] != recording::mcap::op_chunk) {
        uint64_t length = 0;
        std::memcpy(&length, &layout.bytes[at + 1], 8);
        at += 9 + length;
    }
    layout.chunk = at;
    layout.footer = layout.bytes.size() - 8 - 29;
    return layout;
}

void put_u64(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value) {
    std::memcpy(&bytes[at], &value, 8);
}

struct damage_case {
    std::string name;
    std::string compression;  // of the file before its damage
    void (*damage)(file_layout&);
    bool keep_summary;  // false: footer removed, so the file is scanned
    std::string error;  // expected in error(); empty: none, a note instead
    std::string note;
};

void PrintTo(const damage_case& c, std::ostream* os) {
    *os << c.name;
}

class McapReaderDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(McapReaderDamage, EndsWithAClearErrorOrNote) {
    const damage_case& c = GetParam();
    scratch_dir dir;
    file_layout layout = small_file(dir, c.compression);
    c.damage(layout);
    if (!c.keep_summary) {
        layout.bytes.resize(layout.footer);
    }
    put_file(dir.file("damaged.mcap"), layout.bytes);
    const read_result result = read_file(dir.file("damaged.mcap"));
    if (c.error.empty()) {
        EXPECT_EQ(result.error, "");
    } else {
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("damaged.mcap"), std::string::npos) << result.error;
    }
    if (!c.note.empty()) {
        bool noted = false;
        for (const auto& note : result.notes) {
            noted = noted || note.find(c.note) != std::string::npos;
        }
        EXPECT_TRUE(noted) << c.note;
    }
}

// Chunk content starts after its opcode and length: start, end, uncompressed
// size, CRC, compression text, records length, records.
constexpr std::size_t uncompressed_size_at = 9 + 16;
constexpr std::size_t crc_at = 9 + 24;

INSTANTIATE_TEST_SUITE_P(
    Files, McapReaderDamage,
    ::testing::Values(
        damage_case{"bad_magic", "zstd-1", [](file_layout& f) { f.bytes[1] = 'X'; }, true,
                    "bad magic", ""},
        damage_case{
            "huge_uncompressed_size", "zstd-1",
            [](file_layout& f) { put_u64(f.bytes, f.chunk + uncompressed_size_at, 1ull << 62); },
            true, "more than the reader's limit", ""},
        damage_case{
            "huge_uncompressed_size_scanned", "zstd-1",
            [](file_layout& f) { put_u64(f.bytes, f.chunk + uncompressed_size_at, 1ull << 62); },
            false, "more than the reader's limit", ""},
        damage_case{"bad_compressed_bytes", "zstd-1",
                    // The zstd frame's magic number, first of the records.
                    [](file_layout& f) { f.bytes[f.chunk + 53] ^= 0x5A; }, true, "zstd", ""},
        damage_case{"bad_lz4_bytes", "lz4",
                    // The lz4 frame's magic number, first of the records.
                    [](file_layout& f) { f.bytes[f.chunk + 52] ^= 0x5A; }, true, "lz4", ""},
        damage_case{
            "lz4_claims_more_than_its_frames_hold", "lz4",
            [](file_layout& f) { put_u64(f.bytes, f.chunk + uncompressed_size_at, 400ull << 20); },
            true, "more than its lz4 frames can hold", ""},
        damage_case{"lz4_frame_short_of_the_declared_size", "lz4",
                    [](file_layout& f) {
                        uint64_t size = 0;
                        std::memcpy(&size, &f.bytes[f.chunk + uncompressed_size_at], 8);
                        put_u64(f.bytes, f.chunk + uncompressed_size_at, size + 1);
                    },
                    true, "the chunk declares", ""},
        damage_case{"crc_mismatch", "none", [](file_layout& f) { f.bytes[f.chunk + 200] ^= 1; },
                    true, "CRC mismatch", ""},
        damage_case{"wrong_crc_field", "zstd-1",
                    [](file_layout& f) { f.bytes[f.chunk + crc_at] ^= 1; }, true, "CRC mismatch",
                    ""},
        damage_case{"record_length_past_chunk", "none",
                    // The first message record inside the uncompressed chunk
                    // (after the 9+8+8+8+4+4+8 bytes of chunk fields), with
                    // the CRC cleared so the record itself is looked at.
                    [](file_layout& f) {
                        put_u64(f.bytes, f.chunk + 49 + 1, 1ull << 40);
                        std::memset(&f.bytes[f.chunk + crc_at], 0, 4);
                    },
                    true, "runs past the chunk's end", ""},
        damage_case{"unknown_opcode_before_chunk", "zstd-1",
                    [](file_layout& f) { f.bytes[f.chunk] = 0x42; }, false, "",
                    "unknown opcode 0x42"},
        damage_case{"huge_record_length_at_top_level", "zstd-1",
                    [](file_layout& f) { put_u64(f.bytes, f.chunk + 1, ~0ull); }, false, "",
                    "cut off"},
        damage_case{"summary_crc_mismatch", "zstd-1",
                    [](file_layout& f) { f.bytes[f.footer + 9 + 16] ^= 1; }, true, "",
                    "CRC does not match"},
        damage_case{"footer_offsets_out_of_range", "zstd-1",
                    [](file_layout& f) { put_u64(f.bytes, f.footer + 9, ~0ull >> 1); }, true, "",
                    "out of range"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Readers of one file that share a chunk cache: each gets every message of
// its topics in order, whether they go side by side or one far behind the
// other (a cache that holds one chunk), and a damaged chunk is reported to
// every reader, not handed on from the first that failed on it.
std::vector<sent> read_shared(const std::string& path, std::size_t cache_bytes, bool side_by_side,
                              std::vector<std::string>& errors) {
    auto cache = std::make_shared<recording::chunk_cache>(cache_bytes);
    mcap_reader readers[2];
    std::vector<sent> got[2];
    bool going[2] = {true, true};
    for (int r = 0; r < 2; ++r) {
        EXPECT_TRUE(readers[r].open(path));
        readers[r].set_chunk_cache(cache);
        readers[r].select_topics({r == 0 ? "/a" : "/b"});
    }
    message_view m;
    while (going[0] || going[1]) {
        for (int r = 0; r < 2; ++r) {
            // One after the other: the second starts once the first ended.
            if (!going[r] || (!side_by_side && r == 1 && going[0])) {
                continue;
            }
            going[r] = readers[r].next(m);
            if (going[r]) {
                got[r].push_back({m.channel->topic, m.log_time, m.sequence,
                                  std::string(m.data.begin(), m.data.end())});
            }
        }
    }
    errors = {readers[0].error(), readers[1].error()};
    std::vector<sent> all = got[0];
    all.insert(all.end(), got[1].begin(), got[1].end());
    return all;
}

TEST(McapChunkCache, ReadersSharingChunksGetEveryMessageOfTheirTopics) {
    scratch_dir dir;
    writer_options options;
    options.chunk_max_span_ns = 1'000'000'000;
    write_file(dir.file("three.mcap"), three_seconds(), options);
    std::vector<sent> expected;
    for (const char* topic : {"/a", "/b"}) {
        const read_result alone = read_file(dir.file("three.mcap"), {topic});
        expected.insert(expected.end(), alone.messages.begin(), alone.messages.end());
    }
    ASSERT_EQ(expected.size(), 200u);
    for (const std::size_t cache_bytes : {std::size_t(1), std::size_t(64) << 20}) {
        for (const bool side_by_side : {true, false}) {
            std::vector<std::string> errors;
            EXPECT_EQ(read_shared(dir.file("three.mcap"), cache_bytes, side_by_side, errors),
                      expected)
                << cache_bytes << " " << side_by_side;
            EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
        }
    }

    std::vector<uint8_t> bytes = file_bytes(dir.file("three.mcap"));
    const file_layout layout = [&] {
        file_layout l;
        l.bytes = bytes;
        std::size_t at = 8;
        while (l.bytes[at] != recording::mcap::op_chunk) {
            uint64_t length = 0;
            std::memcpy(&length, &l.bytes[at + 1], 8);
            at += 9 + length;
        }
        l.chunk = at;
        return l;
    }();
    bytes[layout.chunk + 200] ^= 1;
    put_file(dir.file("damaged.mcap"), bytes);
    for (const bool side_by_side : {true, false}) {
        std::vector<std::string> errors;
        read_shared(dir.file("damaged.mcap"), std::size_t(64) << 20, side_by_side, errors);
        for (const std::string& error : errors) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
