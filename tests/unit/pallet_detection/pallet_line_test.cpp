// The pallet line: ret as a signed integer whatever its value, the pose always.
#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <string>
#include <vector>

#include "pallet_line.h"

namespace {

// Compares the pallet line character by character with the expected text for several ret and pose
// values, then once more while a different global locale is in force. The pose is expected in full
// even when ret reports a failure, with floats in the default six-digit form.
struct pallet_case {
    const char* name;
    TqPalletOutput pallet;
    std::string expected;
};

void PrintTo(const pallet_case& c, std::ostream* os) {
    *os << c.name;
}

class pallet_line : public testing::TestWithParam<pallet_case> {};

TEST_P(pallet_line, is_written_exactly) {
    EXPECT_EQ(format_pallet_line(GetParam().pallet), GetParam().expected);
}

// INT_MIN shows that ret keeps its sign over the whole int range: read as unsigned, it would print
// 2147483648 without the minus.
INSTANTIATE_TEST_SUITE_P(
    cases, pallet_line,
    testing::ValuesIn(std::vector<pallet_case>{
        {"found", {0, 1.25f, -0.5f, 0.1f}, "palletdata ret:0 x:1.25 y:-0.5 yaw:0.1\n"},
        {"failure_still_prints_the_pose",
         {-1, 1.5f, -0.25f, 3.14159265f},
         "palletdata ret:-1 x:1.5 y:-0.25 yaw:3.14159\n"},
        {"positive_ret", {7, 0.0f, 0.0f, -0.0f}, "palletdata ret:7 x:0 y:0 yaw:-0\n"},
        {"extreme_ret_and_large_pose",
         {INT_MIN, 1234567.0f, 1e-7f, 100000.0f},
         "palletdata ret:-2147483648 x:1.23457e+06 y:1e-07 yaw:100000\n"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A decimal comma and digit grouping in the global locale change nothing.
TEST(pallet_line_locale, text_does_not_follow_the_global_locale) {
    struct comma_decimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new comma_decimal));
    // Five digits are enough to show grouping: under the global locale, ret would read -12.345 and
    // x would read 1,5.
    const std::string line = format_pallet_line({-12345, 1.5f, 2.25f, 0.5f});
    // Put back before the comparison, so later tests start with the old locale.
    std::locale::global(previous);
    EXPECT_EQ(line, "palletdata ret:-12345 x:1.5 y:2.25 yaw:0.5\n");
}

}  // namespace
