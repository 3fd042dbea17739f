// The status block's exact bytes and the callback's null-pointer rule.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "camera_status.h"

namespace {

// Builds status records and camera contexts, has them written as a status block, and checks the
// text, the number of stream writes and which console stream receives it. One test pins the whole
// block byte for byte; the table-driven ones split it with this helper and look at the lines that
// a state or a context changes. The callback tests swap the buffers of std::cout and std::cerr,
// which are global, so the capturing object has to live across the call and the checks on its
// text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline adds no extra line after a final newline, so a block ending in the rule, a newline
    // and one more newline gives ten lines, the last one empty.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TqCameraStatus status_record(int32_t status, uint64_t timestamp) {
    // Value-initialised, so fields the tests do not set are zero rather than indeterminate.
    TqCameraStatus record{};
    record.status = status;
    record.timestamp = timestamp;
    return record;
}

// Swaps std::cout and std::cerr for string streams for the life of the object.
class captured_console {
  public:
    // rdbuf(new) installs the new buffer and returns the old one, which is kept for the
    // destructor.
    captured_console()
        : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
    // The body runs before the members are destroyed, so the global streams let go of the string
    // buffers while those still exist.
    ~captured_console() {
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
    }
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

  private:
    // Members are initialised in declaration order, so the string streams must stay above the
    // saved pointers, whose initialisers already use their buffers.
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};

const camera_context first_camera{4097, "192.168.100.81", "VC-7A01", "TQ2024VC0001"};

TEST(StatusBlock, StreamingEventIsTheNineLinesByteForByte) {
    std::ostringstream out;
    write_status_block(out, status_record(2, 1718000000123ULL), first_camera);
    // Full-width 【 】 （ ： ） as GBK bytes; literals are split where a hex escape
    // would otherwise swallow the next character.
    const std::string expected =
        "=====================================\n"
        "\xa1\xbe"
        "Camera status update\xa1\xbf\n"
        "  Device IP   : 192.168.100.81\n"
        "  Device ID    : VC-7A01\n"
        "  Device Handle  : 4097\n"
        "  Device SN    : TQ2024VC0001\n"
        "  Current status  : Turned on and started stream\xa3\xa8value\xa3\xba"
        "2\xa3\xa9\n"
        "  Update time  : 1718000000123\xa3\xa8timestamp\xa3\xa9\n"
        "=====================================\n"
        "\n";
    EXPECT_EQ(out.str(), expected);
}

// Records every write a stream hands it, so a test sees how text arrives.
class write_recorder : public std::streambuf {
  public:
    std::vector<std::string> writes;

  protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        writes.emplace_back(text, static_cast<std::size_t>(count));
        // Reporting the full count tells the stream that everything was accepted; a smaller one
        // would put it in a failed state.
        return count;
    }
    // This buffer has no put area, so a character sent singly arrives here and counts as a write
    // of its own. A block sent in pieces therefore gives more than one entry.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            writes.emplace_back(1, traits_type::to_char_type(c));
        }
        // Success must be reported as something other than eof, even when c itself is eof.
        return traits_type::not_eof(c);
    }
};

// Another thread's line can only land between two writes: a block written in
// one piece can never be split.
TEST(StatusBlock, ReachesTheStreamInOneWrite) {
    write_recorder recorder;
    std::ostream out(&recorder);
    write_status_block(out, status_record(1, 5), first_camera);
    // Stops the test here if nothing was written, since front() needs a non-empty vector.
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(lines_of(recorder.writes.front()).size(), 10u);
}

struct status_case {
    const char* name;
    int32_t status;
    const char* status_line;  // the seventh line
};

void PrintTo(const status_case& c, std::ostream* os) {
    *os << c.name;
}

class StatusBlockByState : public testing::TestWithParam<status_case> {};

TEST_P(StatusBlockByState, SeventhLineNamesTheStateAndItsValue) {
    std::ostringstream out;
    write_status_block(out, status_record(GetParam().status, 7), first_camera);
    const std::vector<std::string> lines = lines_of(out.str());
    // The fixed indices below are valid only with all ten lines present, so a wrong count ends the
    // test first.
    ASSERT_EQ(lines.size(), 10u);  // nine lines and the closing empty line
    EXPECT_EQ(lines[6], GetParam().status_line);
    EXPECT_EQ(lines[8], "=====================================");
    EXPECT_EQ(lines[9], "");
}

// States 0 to 4 have their own text; 5 and -1 lie just outside on either side and give Unknown
// with the number still shown. A digit after \xba needs a split literal, because it would be read
// as part of the escape; the minus sign of -1 does not.
const status_case status_cases[] = {
    {"closed", 0,
     "  Current status  : Not on/closed\xa3\xa8value\xa3\xba"
     "0\xa3\xa9"},
    {"opened", 1,
     "  Current status  : Opened but not streamed\xa3\xa8value\xa3\xba"
     "1\xa3\xa9"},
    {"streaming", 2,
     "  Current status  : Turned on and started stream\xa3\xa8value\xa3\xba"
     "2\xa3\xa9"},
    {"reconnecting", 3,
     "  Current status  : The broken line is being reconnected\xa3\xa8value\xa3\xba"
     "3\xa3\xa9"},
    {"reconnected", 4,
     "  Current status  : The reconnection was successful\xa3\xa8value\xa3\xba"
     "4\xa3\xa9"},
    {"five_is_unknown", 5,
     "  Current status  : Unknown\xa3\xa8value\xa3\xba"
     "5\xa3\xa9"},
    {"minus_one_is_unknown", -1, "  Current status  : Unknown\xa3\xa8value\xa3\xba-1\xa3\xa9"},
};

INSTANTIATE_TEST_SUITE_P(States, StatusBlockByState, testing::ValuesIn(status_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct context_case {
    const char* name;
    camera_context context;
    uint64_t timestamp;
    std::vector<std::string> expected_lines_3_to_6;
    const char* time_line;
};

void PrintTo(const context_case& c, std::ostream* os) {
    *os << c.name;
}

class StatusBlockByContext : public testing::TestWithParam<context_case> {};

TEST_P(StatusBlockByContext, CameraLinesAndTimeAreWrittenAsGiven) {
    std::ostringstream out;
    write_status_block(out, status_record(1, GetParam().timestamp), GetParam().context);
    const std::vector<std::string> lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 10u);
    const std::vector<std::string> camera_lines(lines.begin() + 2, lines.begin() + 6);
    EXPECT_EQ(camera_lines, GetParam().expected_lines_3_to_6);
    EXPECT_EQ(lines[7], GetParam().time_line);
}

// Empty strings keep their line, down to the space after the colon, so the later lines do not
// move. The second row catches signed printing: 0x8000000000000001 is 2^63 + 1, or
// 9223372036854775809, and the time is 2^64 - 1, which would come out as -1.
const context_case context_cases[] = {
    {"empty_id_and_sn",
     {12, "10.0.0.5", "", ""},
     0,
     {"  Device IP   : 10.0.0.5", "  Device ID    : ", "  Device Handle  : 12",
      "  Device SN    : "},
     "  Update time  : 0\xa3\xa8timestamp\xa3\xa9"},
    {"handle_and_time_with_top_bit_set",
     {0x8000000000000001ULL, "10.0.0.6", "CAM-B", "SN-B"},
     18446744073709551615ULL,
     {"  Device IP   : 10.0.0.6", "  Device ID    : CAM-B",
      "  Device Handle  : 9223372036854775809", "  Device SN    : SN-B"},
     "  Update time  : 18446744073709551615\xa3\xa8timestamp\xa3\xa9"},
};

INSTANTIATE_TEST_SUITE_P(Contexts, StatusBlockByContext, testing::ValuesIn(context_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct null_case {
    const char* name;
    bool record_present;
    bool context_present;
};

class StatusCallbackNullPointers : public testing::TestWithParam<null_case> {};

TEST_P(StatusCallbackNullPointers, WriteOnlyTheErrorLineToStandardError) {
    const TqCameraStatus record = status_record(2, 5);
    // A copy, because first_camera is const and the callback is handed a pointer to a non-const
    // context.
    camera_context context = first_camera;
    captured_console console;
    camera_status_callback(GetParam().record_present ? &record : nullptr,
                           GetParam().context_present ? &context : nullptr);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.err(), "Callback error: null pointer parameter!\n");
}

// The flags are record first, then context; the case with both present is covered by the
// valid-event test.
const null_case null_cases[] = {
    {"null_record", false, true},
    {"null_user_pointer", true, false},
    {"both_null", false, false},
};

INSTANTIATE_TEST_SUITE_P(Nulls, StatusCallbackNullPointers, testing::ValuesIn(null_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusCallback, ValidEventGoesToStandardOutputOnly) {
    const TqCameraStatus record = status_record(3, 99);
    camera_context context = first_camera;
    std::ostringstream expected;
    // The expected text comes from write_status_block itself, so this test checks where the
    // callback sends the block, while the layout is pinned by the byte-for-byte test.
    write_status_block(expected, record, context);

    captured_console console;
    camera_status_callback(&record, &context);
    EXPECT_EQ(console.out(), expected.str());
    EXPECT_EQ(console.err(), "");
}

}  // namespace
