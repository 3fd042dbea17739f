// The obstacle printer: which parts of a record are read, how many entries, and
// the exact text of each field.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "obstacle_output.h"

namespace {

// An obstacle record with arrays it owns. Counts are set independently of the
// arrays so a test can make them disagree, as a library may.
struct obstacle_record {
    // Zeroed, so state is 0 (success) and both counts are 0 until a test sets them.
    TqObstacleOutput output{};
    std::vector<TqObstaclePoint> points;
    std::vector<TqObstacleBox> boxes;
    // An empty vector's data() may or may not be null, so a test that needs a null pointer sets
    // this flag instead of leaving the vector empty.
    bool null_points = false;
    bool null_boxes = false;

    // Sets both pointers on each call, not when the record is built, because the vectors may grow
    // or the record may be returned by value in between. The result points into this object: it
    // ends with the object, and a change to the vectors needs another call.
    const TqObstacleOutput* get() {
        output.cloud_data = null_points ? nullptr : points.data();
        output.obstacle_data = null_boxes ? nullptr : boxes.data();
        return &output;
    }
};

TqObstaclePoint point(float x, float y, float z, uint8_t r, uint8_t g, uint8_t b) {
    TqObstaclePoint p{};
    p.x = x;
    p.y = y;
    p.z = z;
    p.r = r;
    p.g = g;
    p.b = b;
    return p;
}

// The numbers here are the ones spelled out in one_box, so the two must change together. name_len
// is stored as given and need not match the name, which lets a case make them disagree.
TqObstacleBox box(const char* name, int32_t name_len) {
    TqObstacleBox b{};
    b.width = 0.5f;
    b.height = 0.25f;
    b.depth = 2.0f;
    b.center[0] = 0.1f;
    b.center[1] = -0.2f;
    b.center[2] = 1.5f;
    b.type_idx = 3;
    b.prev_id = -7;
    b.box_2d_x_min = 10.0f;
    b.box_2d_y_min = 20.5f;
    b.box_2d_x_max = 110.0f;
    b.box_2d_y_max = 220.0f;
    b.type_name_len = name_len;
    // Fills the rest of the array with NULs. A name as long as the array or longer would be left
    // without a terminator.
    std::strncpy(b.type_name, name, sizeof b.type_name);
    return b;
}

// Entries 0..n-1, each distinguishable by its values.
obstacle_record record_with(uint32_t number_3d, uint32_t number_box, size_t stored) {
    obstacle_record record;
    record.output.groundPlane.a = 0.5f;
    record.output.number_3d = number_3d;
    record.output.number_box = number_box;
    // Only stored decides how many entries exist; the counts above are what the record claims.
    for (size_t i = 0; i < stored; ++i) {
        const float f = static_cast<float>(i);
        record.points.push_back(point(f, f, f, 1, 2, 3));
        record.boxes.push_back(box("carton", 6));
    }
    return record;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Exact texts of whole records.

struct exact_case {
    const char* name;
    // A plain function pointer, which the table's lambdas convert to because they capture nothing.
    // The record is built inside the test, so no case sees another's changes.
    obstacle_record (*make)();
    int32_t mode;
    std::string expected;
    bool null_record = false;  // pass a null pointer instead of the record
};

void PrintTo(const exact_case& c, std::ostream* os) {
    *os << c.name;
}

// 0.1f is not exactly 0.1, but the default form keeps six significant digits and so prints 0.1.
const std::string one_point = "index:0 x:0.1 y:-2.5 z:1234.5 r:0 g:65 b:255";
const std::string one_box =
    "index:0 width:0.5 height:0.25 depth:2 center:0.1 -0.2 1.5 type_idx:3 prev_id:-7"
    " box_2d_x_min:10 box_2d_y_min:20.5 box_2d_x_max:110 box_2d_y_max:220"
    " type_name_len:6 type_name:carton";

// The base record that several cases change in one place. The ground plane value is -1/64, which a
// float holds exactly and six digits show in full.
obstacle_record one_of_each() {
    obstacle_record record;
    record.output.groundPlane.a = -0.015625f;
    record.output.number_3d = 1;
    record.output.number_box = 1;
    // 65 is 'A': a colour byte written as a character would show it.
    record.points.push_back(point(0.1f, -2.5f, 1234.5f, 0, 65, 255));
    record.boxes.push_back(box("carton", 6));
    return record;
}

// The table joins one_point and one_box into its texts. Objects like these are initialized in the
// order of their definitions within a file, so the table has to stay below both strings.
const std::vector<exact_case> exact_cases = {
    {"null_record_writes_nothing", [] { return obstacle_record{}; }, TQ_ALGORITHM_MODE_OBSTACLE, "",
     true},
    {"state_not_zero_writes_one_line_only",
     [] {
         // Twelve points and boxes are there to be printed, so the single expected line shows that
         // a state other than 0 stops the output before the ground plane and the counts.
         obstacle_record record = record_with(12, 12, 12);
         record.output.state = -1;
         return record;
     },
     TQ_ALGORITHM_MODE_OBSTACLE, " state is not success\n"},
    {"one_point_one_box", one_of_each, TQ_ALGORITHM_MODE_OBSTACLE,
     " groundPlane.a:-0.015625 number_3d:1 number_box:1\n cloud data " + one_point +
         " obstacle data " + one_box + "\n"},
    {"counts_zero_with_arrays_give_empty_sections", [] { return record_with(0, 0, 3); },
     TQ_ALGORITHM_MODE_OBSTACLE,
     " groundPlane.a:0.5 number_3d:0 number_box:0\n cloud data  obstacle data \n"},
    {"null_arrays_skip_their_sections_whatever_the_count",
     [] {
         // The counts are printed as stored, up to 4294967295, though no entries exist behind
         // them. With both pointers null neither section label appears, which leaves the second
         // line empty.
         obstacle_record record = record_with(5, 4294967295u, 0);
         record.null_points = true;
         record.null_boxes = true;
         return record;
     },
     TQ_ALGORITHM_MODE_OBSTACLE, " groundPlane.a:0.5 number_3d:5 number_box:4294967295\n\n"},
    {"null_points_only",
     [] {
         obstacle_record record = one_of_each();
         record.null_points = true;
         return record;
     },
     TQ_ALGORITHM_MODE_OBSTACLE,
     " groundPlane.a:-0.015625 number_3d:1 number_box:1\n obstacle data " + one_box + "\n"},
    {"empty_type_name_and_len_as_stored",
     [] {
         obstacle_record record = one_of_each();
         record.null_points = true;
         // The length is signed and printed as it stands, here -3. An empty name leaves nothing
         // between the last label and the newline.
         record.boxes[0] = box("", -3);
         return record;
     },
     TQ_ALGORITHM_MODE_OBSTACLE,
     " groundPlane.a:-0.015625 number_3d:1 number_box:1\n obstacle data " +
         one_box.substr(0, one_box.find(" type_name_len:")) + " type_name_len:-3 type_name:\n"},
    {"type_name_len_does_not_cut_the_name",
     [] {
         obstacle_record record = one_of_each();
         record.null_points = true;
         // The name has 8 characters against a stored length of 2, and the whole name is expected:
         // its NUL ends it, not the length.
         record.boxes[0] = box("forklift", 2);
         return record;
     },
     TQ_ALGORITHM_MODE_OBSTACLE,
     " groundPlane.a:-0.015625 number_3d:1 number_box:1\n obstacle data " +
         one_box.substr(0, one_box.find(" type_name_len:")) +
         " type_name_len:2 type_name:forklift\n"},
    {"float_default_form",
     [] {
         obstacle_record record;
         record.output.number_3d = 2;
         // Six significant digits turn 1234567 into 1.23457e+06. 0.0001 is the smallest power of
         // ten still written out; 1e-5 gets an exponent.
         record.points.push_back(point(1234567.0f, 0.0001f, 1e-5f, 0, 0, 0));
         // Negative zero keeps its sign. As the second entry it also shows that nothing separates
         // entries: the expected text runs on as "b:0index:1".
         record.points.push_back(point(-0.0f, 100.0f, 3.14159265f, 0, 0, 0));
         record.null_boxes = true;
         return record;
     },
     TQ_ALGORITHM_MODE_OBSTACLE,
     " groundPlane.a:0 number_3d:2 number_box:0\n cloud data "
     "index:0 x:1.23457e+06 y:0.0001 z:1e-05 r:0 g:0 b:0"
     "index:1 x:-0 y:100 z:3.14159 r:0 g:0 b:0\n"},
    {"other_mode_writes_an_empty_line", one_of_each, TQ_ALGORITHM_MODE_PALLET, "\n"},
    {"other_mode_with_null_record_writes_an_empty_line", [] { return obstacle_record{}; },
     TQ_ALGORITHM_MODE_NONE, "\n", true},
};

class obstacle_printer_exact : public testing::TestWithParam<exact_case> {};

TEST_P(obstacle_printer_exact, writes_exactly) {
    const exact_case& c = GetParam();
    obstacle_record record = c.make();
    // The record stays in a local variable during the call because the output holds pointers into
    // its vectors.
    EXPECT_EQ(format_obstacle_output(c.null_record ? nullptr : record.get(), c.mode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, obstacle_printer_exact, testing::ValuesIn(exact_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// How many entries are read for a count.

struct count_case {
    const char* name;
    uint32_t count;
    size_t stored;  // entries that exist behind the pointer
    size_t expected_entries;
};

void PrintTo(const count_case& c, std::ostream* os) {
    *os << c.name;
}

class obstacle_printer_counts : public testing::TestWithParam<count_case> {};

TEST_P(obstacle_printer_counts, reads_at_most_ten_entries_in_order) {
    const count_case& c = GetParam();
    // Points and boxes get the same count, so one expected number serves both sections.
    obstacle_record record = record_with(c.count, c.count, c.stored);
    const std::string text = format_obstacle_output(record.get(), TQ_ALGORITHM_MODE_OBSTACLE);

    // The first line shows the count as the record gives it, so 4294967295 is expected there even
    // though only ten entries follow.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              " groundPlane.a:0.5 number_3d:" + std::to_string(c.count) +
                  " number_box:" + std::to_string(c.count));
    // The leading space matters: " x:" occurs once in each point and not in the box labels, where
    // x is part of longer names such as box_2d_x_min.
    EXPECT_EQ(occurrences(text, " x:"), c.expected_entries);
    EXPECT_EQ(occurrences(text, " width:"), c.expected_entries);
    // Both sections number their entries with "index:", so the text is split at the second label.
    // Otherwise a box could stand in for a missing point of the same index.
    const std::string points = text.substr(0, text.find(" obstacle data "));
    const std::string boxes = text.substr(text.find(" obstacle data "));
    for (size_t i = 0; i < c.expected_entries; ++i) {
        // Point i carries the value i in its coordinates: entries in index order.
        const std::string n = std::to_string(i);
        // The space after the last value keeps z:1 from matching a longer number that starts with
        // 1.
        EXPECT_NE(points.find("index:" + n + " x:" + n + " y:" + n + " z:" + n + " "),
                  std::string::npos)
            << i;
        EXPECT_NE(boxes.find("index:" + n + " width:"), std::string::npos) << i;
    }
    // The first index past the limit must be absent: index:10 for a count of 12, index:0 for a
    // count of 0.
    EXPECT_EQ(points.find("index:" + std::to_string(c.expected_entries)), std::string::npos);
    EXPECT_EQ(boxes.find("index:" + std::to_string(c.expected_entries)), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // One newline ends the line of counts and one ends the record; entries add none.
    EXPECT_EQ(occurrences(text, "\n"), 2u);
}

// 0x80000000 and 0xFFFFFFFF are negative when read as signed 32-bit numbers, so a signed
// comparison with the limit of ten would print nothing. Ten entries are stored for them, just
// enough for a printer that stops at ten.
INSTANTIATE_TEST_SUITE_P(cases, obstacle_printer_counts,
                         testing::ValuesIn(std::vector<count_case>{
                             {"zero_with_arrays", 0, 1, 0},
                             {"one", 1, 1, 1},
                             {"ten", 10, 10, 10},
                             {"twelve", 12, 12, 10},
                             {"top_bit_set", 0x80000000u, 10, 10},
                             {"all_bits_set", 0xFFFFFFFFu, 10, 10},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// A name that fills its whole room without a NUL ends at the entry's end: the
// next entry's bytes never appear in it.
TEST(obstacle_printer, unterminated_type_name_stays_inside_its_entry) {
    // Claims one box and stores none yet; the two boxes are put in below.
    obstacle_record record = record_with(0, 1, 0);
    record.null_points = true;
    // A vector keeps its elements side by side, so the second box starts where the first one ends.
    record.boxes.assign(2, box("", 0));
    std::memset(record.boxes[0].type_name, 'N', sizeof record.boxes[0].type_name);
    // The count is 1, so this box must not be printed. No label contains a capital X, so an X in
    // the text can only come from reading past the first box.
    std::memset(&record.boxes[1], 'X', sizeof record.boxes[1]);

    const std::string text = format_obstacle_output(record.get(), TQ_ALGORITHM_MODE_OBSTACLE);

    const std::string name_and_end = " type_name:" + std::string(1540, 'N') + "\n";
    // If the text were shorter, the unsigned subtraction below would wrap round and substr would
    // throw, so the test stops here.
    ASSERT_GE(text.size(), name_and_end.size());
    EXPECT_EQ(text.substr(text.size() - name_and_end.size()), name_and_end);
    EXPECT_EQ(text.find('X'), std::string::npos);
}

// The same with the box alone on the heap, so a sanitizer build sees any read
// past its 1688 bytes.
TEST(obstacle_printer, unterminated_type_name_of_a_lone_box_is_not_overread) {
    auto lone = std::make_unique<TqObstacleBox>(box("", 0));
    std::memset(lone->type_name, 'N', sizeof lone->type_name);
    TqObstacleOutput output{};
    // The points pointer stays null, so the box section is the only one written.
    output.number_box = 1;
    output.obstacle_data = lone.get();

    const std::string text = format_obstacle_output(&output, TQ_ALGORITHM_MODE_OBSTACLE);

    // No label contains a capital N, so the count is the number of name characters printed.
    EXPECT_EQ(occurrences(text, "N"), 1540u);
}

// A global locale with a decimal comma and digit grouping must not change the
// text: the printer writes in the classic locale.
TEST(obstacle_printer, text_does_not_follow_the_global_locale) {
    // Under these rules 2.5 would read 2,5 and 1234567 would read 1.234.567.
    struct comma_decimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // Keeps the old global locale so that it can be put back. The new locale owns the facet and
    // deletes it, so there is no delete here.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new comma_decimal));
    obstacle_record record = one_of_each();
    record.null_points = true;
    // Long enough to be grouped. No point is read for it, because the points pointer is null.
    record.output.number_3d = 1234567;
    record.output.groundPlane.a = 2.5f;
    const std::string text = format_obstacle_output(record.get(), TQ_ALGORITHM_MODE_OBSTACLE);
    // Put back before the checks, so that tests run later in this process do not inherit the
    // comma.
    std::locale::global(previous);

    EXPECT_EQ(text.substr(0, text.find('\n')), " groundPlane.a:2.5 number_3d:1234567 number_box:1");
    EXPECT_NE(text.find(" box_2d_y_min:20.5 "), std::string::npos);
}

// Floats are written exactly as a default-formatted stream writes them, for
// special values and for a fixed-seed spread of bit patterns over the whole
// float range.
TEST(obstacle_printer, floats_match_the_stream_default_form) {
    // 123456 is printed in full, while 999999.5 needs seven digits and rounds to 1e+06. The rest
    // are signed zeros, the ends of the range, infinities and NaNs.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 0.1f,
                                 123456.0f,
                                 1234567.0f,
                                 999999.5f,
                                 0.0001f,
                                 0.00001f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN()};
    // The standard fixes the sequence of mt19937 for a given seed, so a failing value comes up
    // again on the next run.
    std::mt19937 bits(20240601);
    for (int i = 0; i < 5000; ++i) {
        const uint32_t pattern = bits();
        float value;
        // Copies the bits instead of converting the number, so denormals, infinities and NaNs can
        // turn up as well.
        std::memcpy(&value, &pattern, sizeof value);
        values.push_back(value);
    }
    for (const float value : values) {
        TqObstacleOutput output{};
        output.groundPlane.a = value;
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        // The output is zeroed apart from the ground plane, so both pointers are null and an empty
        // second line follows the counts.
        stream << " groundPlane.a:" << value << " number_3d:0 number_box:0\n\n";
        // On failure the value is shown in hexadecimal form, which loses none of its digits.
        EXPECT_EQ(format_obstacle_output(&output, TQ_ALGORITHM_MODE_OBSTACLE), stream.str())
            << std::hexfloat << value;
    }
}

}  // namespace
