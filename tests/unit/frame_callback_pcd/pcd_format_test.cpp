// The point formatter and the header against fixed bytes, and against the
// plain text-stream writer they must match byte for byte.
#include "pcd_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "pcd_test_points.h"

namespace {

using pcd_test::expected_header;
using pcd_test::make_point;
using pcd_test::stream_line_of;

// Formats points into text and compares the bytes along two routes: a table of fixed lines, which
// also checks the reference writer, and a long generated run where the reference writer alone
// supplies the expected text. Both go through this helper, which takes the length from the end
// pointer that format_pcd_point returns, so the buffer needs no terminator. max_pcd_point_line has
// to cover the longest line tested, such as the FLT_MAX row. The header is compared on its own.
std::string line_of(const TqCloudPoint& point) {
    char buffer[max_pcd_point_line];
    const char* end = format_pcd_point(buffer, point);
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// ---------------------------------------------------------------------------
// One point line

struct line_case {
    const char* name;
    TqCloudPoint point;
    const char* expected;
};

void PrintTo(const line_case& c, std::ostream* out) {
    *out << c.name;
}

class point_line : public testing::TestWithParam<line_case> {};

TEST_P(point_line, has_the_exact_bytes) {
    EXPECT_EQ(line_of(GetParam().point), GetParam().expected);
    // And the straightforward writer agrees, so the table itself is right.
    EXPECT_EQ(stream_line_of(GetParam().point), GetParam().expected);
}

const line_case line_cases[] = {
    {"worked_example", make_point(1.5f, -2.25f, 1000.0f, 37, 12, 3, 5, 7),
     "   1.500 -2.250 1000.000   37     12    3 5 7\n"},
    {"zeros", make_point(0, 0, 0), "   0.000 0.000 0.000    0      0    0 0 0\n"},
    {"negative_time_inside_its_width", make_point(0, 0, 0, 0, -42),
     "   0.000 0.000 0.000    0    -42    0 0 0\n"},
    {"negative_time_filling_its_width", make_point(0, 0, 0, 0, -12345),
     "   0.000 0.000 0.000    0 -12345    0 0 0\n"},
    {"x_of_eight_characters", make_point(1234.5f, 0, 0),
     "1234.500 0.000 0.000    0      0    0 0 0\n"},
    {"x_wider_than_its_field", make_point(-98765.25f, 0, 0),
     "-98765.250 0.000 0.000    0      0    0 0 0\n"},
    {"index_255", make_point(0, 0, 0, 0, 0, 255), "   0.000 0.000 0.000    0      0  255 0 0\n"},
    {"integers_wider_than_their_fields",
     make_point(0, 0, 0, 4294967295u, std::numeric_limits<int32_t>::min(), 0, 65535, 65535),
     "   0.000 0.000 0.000 4294967295 -2147483648    0 65535 65535\n"},
    {"large_coordinates", make_point(1e30f, -3.4e38f, FLT_MAX),
     "1000000015047466219876688855040.000 -339999995214436424907732413799364296704.000 "
     "340282346638528859811704183484516925440.000    0      0    0 0 0\n"},
    {"just_above_four_billion", make_point(4294967296.0f, -4294967040.0f, 16777217.0f),
     "4294967296.000 -4294967040.000 16777216.000    0      0    0 0 0\n"},
    {"tiny_coordinates", make_point(1e-30f, -1e-30f, FLT_TRUE_MIN),
     "   0.000 -0.000 0.000    0      0    0 0 0\n"},
    {"negative_zero", make_point(-0.0f, -0.0f, -0.0f),
     "  -0.000 -0.000 -0.000    0      0    0 0 0\n"},
    // 0.0005f lies just above 0.0005, 1.0005f just below 1.0005.
    {"near_ties_round_to_the_nearer_side", make_point(0.0005f, 1.0005f, -0.0005f),
     "   0.001 1.000 -0.001    0      0    0 0 0\n"},
    // Exact binary ties round to the even neighbour.
    {"exact_ties_round_to_even", make_point(0.0625f, 0.1875f, -2.0625f),
     "   0.062 0.188 -2.062    0      0    0 0 0\n"},
    {"rounding_carries_into_the_integer_part", make_point(99999.9995f, 9.9996f, -0.9999f),
     "100000.000 10.000 -1.000    0      0    0 0 0\n"},
    {"infinities_and_nan", make_point(INFINITY, -INFINITY, NAN),
     "     inf -inf nan    0      0    0 0 0\n"},
};

INSTANTIATE_TEST_SUITE_P(pcd_writer, point_line, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<line_case>& info) {
                             return std::string(info.param.name);
                         });

// Random bit patterns over the whole float range (fixed seed) and a dense sweep
// of thousandths and half-thousandths, where rounding is decided.
TEST(pcd_writer, matches_the_text_stream_writer_across_the_float_range) {
    std::mt19937 random(20240611);
    auto check = [&](float value) {
        // The compiler chooses the order in which the random() arguments are evaluated, so one
        // seed may fill the fields differently elsewhere. The check still holds, as both writers
        // get the same point.
        const TqCloudPoint point =
            make_point(value, -value, value * 0.5f, random(), static_cast<int32_t>(random()),
                       static_cast<uint8_t>(random()), static_cast<uint16_t>(random()),
                       static_cast<uint16_t>(random()));
        // ASSERT_EQ leaves just the lambda, so the loops go on after a mismatch. hexfloat shows a
        // finite value exactly, which the default six digits may not.
        ASSERT_EQ(line_of(point), stream_line_of(point)) << "value bits " << std::hexfloat << value;
    };
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = random();
        float value = 0;
        // Copied bits can also give infinities, NaNs and subnormals. The comparison is on text, so
        // a NaN does not fail for being unequal to itself.
        std::memcpy(&value, &bits, sizeof value);
        check(value);
    }
    // i / 2000 runs from -20 to 20 in steps of 0.0005, and i = 125 gives 0.0625, an exact tie. The
    // second value runs from about 980 to 1020, where neighbouring floats lie some 0.00006 apart.
    for (int i = -40000; i <= 40000; ++i) {
        check(static_cast<float>(i) / 2000.0f);
        check(static_cast<float>(i) * 0.0005f + 1000.0f);
    }
}

TEST(pcd_writer, header_names_the_point_count_twice) {
    EXPECT_EQ(pcd_header(1), expected_header("1"));
    EXPECT_EQ(pcd_header(307200), expected_header("307200"));
    // The largest unsigned 32-bit count; a signed 32-bit conversion on the way would print -1.
    EXPECT_EQ(pcd_header(4294967295u), expected_header("4294967295"));
}

}  // namespace
