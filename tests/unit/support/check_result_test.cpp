// The result rule, against the scripted library stand-in: what is printed,
// which key is read, and what is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_result.h"
#include "console.h"
#include "console_io.h"
#include "fake_camera.h"
#include "frame_fetch.h"

namespace {

// Which of the two forms of the rule a case runs.
enum class rule { waits_for_key, without_waiting };

// One row of the table: a library result, the form of the rule to run, and everything observable
// afterwards.
struct result_case {
    const char* name;
    int32_t result;
    rule form;
    bool goes_on;
    std::string output;
    std::string unread_input;  // of the "xy" fed to standard input
    char last_key_after;       // last_key starts as '0'
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const result_case& c, std::ostream* os) {
    *os << c.name;
}

class check_result_table : public testing::TestWithParam<result_case> {};

TEST_P(check_result_table, prints_reads_closes_and_answers_as_the_rule_says) {
    const result_case& c = GetParam();
    // The recorded calls and last_key are shared by the whole process, so both are set afresh or
    // the previous case would leak into this one.
    fake_camera::reset();
    last_key.store('0');
    stdin_feed input("xy");
    stdout_capture output;

    // The handle 4242 comes back in the expected close line, which shows that the rule closes the
    // device it was given.
    const bool goes_on = c.form == rule::waits_for_key
                             ? check_result(c.result, 4242)
                             : check_result_without_waiting(c.result, 4242);

    EXPECT_EQ(output.text(), c.output);
    EXPECT_EQ(goes_on, c.goes_on);
    EXPECT_EQ(input.unread(), c.unread_input);
    EXPECT_EQ(last_key.load(), c.last_key_after);
    const std::vector<std::string> closes =
        c.goes_on ? std::vector<std::string>{} : std::vector<std::string>{"DcCloseDevice 4242"};
    EXPECT_EQ(fake_camera::calls(), closes);
}

// Positive codes warn and go on, and so does the reconnecting code, while the other negative codes
// stop. The waiting form then takes 'x' and leaves "y"; the other form prints the same prompt but
// leaves both characters and last_key alone. The lowest code is written as a subtraction because
// 2147483648 does not fit in an int before it is negated.
const result_case result_cases[] = {
    {"success", 0, rule::waits_for_key, true, "", "xy", '0'},
    {"warning_1", 1, rule::waits_for_key, true, "WARNING library text 1\n", "xy", '0'},
    {"warning_large", 2147483647, rule::waits_for_key, true, "WARNING library text 2147483647\n",
     "xy", '0'},
    {"reconnecting", TQ_E_RECONNECTING, rule::waits_for_key, true, "device reconnecting\n", "xy",
     '0'},
    {"fatal_key_stored", -3, rule::waits_for_key, false,
     "library text -3. press any key to exit!\n", "y", 'x'},
    {"fatal_most_negative", -2147483647 - 1, rule::waits_for_key, false,
     "library text -2147483648. press any key to exit!\n", "y", 'x'},
    // Frame-ready codes are errors to the rule; only the frame loops treat them apart.
    {"fatal_frame_id_not_match", TQ_E_FRAME_ID_NOT_MATCH, rule::waits_for_key, false,
     "library text -28. press any key to exit!\n", "y", 'x'},
    {"fatal_without_library_text", fake_camera::code_without_text, rule::waits_for_key, false,
     "unknown error. press any key to exit!\n", "y", 'x'},
    {"without_waiting_warning", 2, rule::without_waiting, true, "WARNING library text 2\n", "xy",
     '0'},
    {"without_waiting_reconnecting", TQ_E_RECONNECTING, rule::without_waiting, true,
     "device reconnecting\n", "xy", '0'},
    {"without_waiting_fatal_reads_no_key", -8, rule::without_waiting, false,
     "library text -8. press any key to exit!\n", "xy", '0'},
};

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so new
// rows must keep to that.
INSTANTIATE_TEST_SUITE_P(codes, check_result_table, testing::ValuesIn(result_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing to read, the waiting form must still return, with 'q' in last_key in place of a
// pressed key. Handle 0 gets no special treatment: it is closed like any other.
TEST(check_result_rule, fatal_branch_at_end_of_input_stores_q) {
    fake_camera::reset();
    last_key.store('0');
    stdin_feed input("");
    stdout_capture output;
    EXPECT_FALSE(check_result(-3, 0));
    output.text();
    EXPECT_EQ(last_key.load(), 'q');
    EXPECT_EQ(fake_camera::calls(), std::vector<std::string>{"DcCloseDevice 0"});
}

// Stricter than check_result on warnings and looser on two errors: 1 is refused here although the
// rule goes on after it, while TQ_E_FRAME_ID_NOT_MATCH is accepted although the rule stops on it.
// The neighbouring code -27 guards against accepting a range.
TEST(frame_ready, accepts_exactly_success_and_the_two_usable_frame_codes) {
    struct {
        int32_t result;
        bool ready;
    } const cases[] = {
        {0, true},
        {TQ_E_FRAME_ID_NOT_MATCH, true},
        {TQ_E_MULTI_MACHINE_SIGNAL, true},
        {1, false},
        {-27, false},
        {-30, false},
        {-5, false},
        {TQ_E_TIMEOUT, false},
        {-2147483647 - 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_ready(c.result), c.ready) << c.result;
    }
}

TEST(usable_frame_record, passes_a_record_only_after_success) {
    // Only the address of the record matters; its contents are never looked at.
    TqFrameData record{};
    struct {
        int32_t result;
        const void* pointer;
        const TqFrameData* expected;
        std::string output;
    } const cases[] = {
        {0, &record, &record, ""},
        {0, nullptr, nullptr, "new frame not correct, frame ptr is null\n"},
        // A warning is a failure here, even with a record.
        {1, &record, nullptr, "DcGetPtrValue failed\n"},
        {-3, nullptr, nullptr, "DcGetPtrValue failed\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the text of one case out of the next comparison.
        stdout_capture output;
        EXPECT_EQ(usable_frame_record(c.result, c.pointer), c.expected) << c.result;
        EXPECT_EQ(output.text(), c.output) << c.result;
    }
}

}  // namespace
