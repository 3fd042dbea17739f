// The result rule and the opening sequence, against the scripted library
// stand-in: what is printed, which key is read, and what is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_result.h"
#include "console.h"
#include "console_io.h"
#include "fake_camera.h"
#include "opening.h"

namespace {

// ---------------------------------------------------------------- check_result

struct result_case {
    // Serves as the test's suffix as well as the printed value, so it must be unique in the table
    // and use just letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    int32_t result;
    // Matters for fatal results alone: stored reads a key and puts it in last_key, discarded reads
    // one and leaves last_key as it was, and none leaves the input untouched.
    fatal_key key;
    bool goes_on;
    std::string output;
    std::string unread_input;  // of the "xy" fed to standard input
    char last_key_after;       // last_key starts as '0'
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// result_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const result_case& c, std::ostream* os) {
    *os << c.name;
}

class check_result_table : public testing::TestWithParam<result_case> {};

TEST_P(check_result_table, prints_reads_closes_and_answers_as_the_rule_says) {
    const result_case& c = GetParam();
    // The fake's call list and last_key outlive a single test, so both are put back to a known
    // state first; otherwise the exact comparisons below would depend on which cases ran earlier.
    fake_camera::reset();
    last_key.store('0');
    stdin_feed input("xy");
    stdout_capture output;

    const bool goes_on = check_result(c.result, 4242, c.key);

    EXPECT_EQ(output.text(), c.output);
    EXPECT_EQ(goes_on, c.goes_on);
    EXPECT_EQ(input.unread(), c.unread_input);
    EXPECT_EQ(last_key.load(), c.last_key_after);
    // A result that goes on must leave no recorded call, and a fatal one exactly one close of the
    // handle passed in, here 4242. The whole list is compared, so an extra or repeated close fails
    // the case as well.
    const std::vector<std::string> closes =
        c.goes_on ? std::vector<std::string>{} : std::vector<std::string>{"DcCloseDevice 4242"};
    EXPECT_EQ(fake_camera::calls(), closes);
}

// Zero is silent, a positive code warns and goes on, and the reconnecting code goes on with a line
// of its own; the other codes here are fatal. With -3 and a stored key, the text is printed, 'x'
// is taken from "xy" so that "y" stays unread, last_key becomes 'x' and the device is closed. The
// two extremes of int32_t are included; the lowest is written as a subtraction because 2147483648
// does not fit a 32-bit int.
const result_case result_cases[] = {
    {"success", 0, fatal_key::stored, true, "", "xy", '0'},
    {"warning_1", 1, fatal_key::stored, true, "WARNING library text 1\n", "xy", '0'},
    {"warning_large", 2147483647, fatal_key::stored, true, "WARNING library text 2147483647\n",
     "xy", '0'},
    {"reconnecting", TQ_E_RECONNECTING, fatal_key::stored, true, "device reconnecting\n", "xy",
     '0'},
    {"fatal_key_stored", -3, fatal_key::stored, false, "library text -3. press any key to exit!\n",
     "y", 'x'},
    {"fatal_key_discarded", -1, fatal_key::discarded, false,
     "library text -1. press any key to exit!\n", "y", '0'},
    {"fatal_no_key", -8, fatal_key::none, false, "library text -8. press any key to exit!\n", "xy",
     '0'},
    {"fatal_most_negative", -2147483647 - 1, fatal_key::stored, false,
     "library text -2147483648. press any key to exit!\n", "y", 'x'},
    // Frame-ready codes are errors to the rule; only the frame loops treat them apart.
    {"fatal_frame_id_not_match", TQ_E_FRAME_ID_NOT_MATCH, fatal_key::stored, false,
     "library text -28. press any key to exit!\n", "y", 'x'},
    {"fatal_without_library_text", fake_camera::code_without_text, fatal_key::stored, false,
     "unknown error. press any key to exit!\n", "y", 'x'},
};

INSTANTIATE_TEST_SUITE_P(codes, check_result_table, testing::ValuesIn(result_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing to read, the wait for a key must still finish, and it leaves 'q', the value that
// ends the main key loop. The call omits the key argument, so this also pins the default to one
// that stores the key. Handle 0 is passed on to the close like any other.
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

// This is a different question from the one check_result answers: a warning such as 1 goes on
// there but is not a ready frame, while TQ_E_FRAME_ID_NOT_MATCH is fatal there but ready here. The
// neighbour -27 is listed to show that the match is on exact codes and not on a range.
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
        // The code is added to the message because all cases share this one line, which could not
        // otherwise tell them apart.
        EXPECT_EQ(frame_ready(c.result), c.ready) << c.result;
    }
}

// ----------------------------------------------------------- opening sequence

constexpr opening_variant printf_variant{
    .style = output_style::printf_style,
    .info_output_enabled = true,
    .info_output_path = "",
    .check_info_output = false,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit\n",
    .no_camera_key = fatal_key::stored,
    .open_failure = open_failure_handling::open_failure_message,
    .open_failure_key = fatal_key::stored,
    .info_style = device_info_style::printf_style,
    .fatal_key_policy = fatal_key::stored,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

// The settings callback takes no arguments and returns nothing, so it reports through this
// counter. The table test sets it to zero before each opening.
int library_settings_calls = 0;
void count_library_settings() {
    ++library_settings_calls;
}

// Chosen to take the other branch from printf_variant at the log set-up check, the open failure
// and the key handling. Its no-camera message has no line end, and the expected output shows that
// the opening adds one in this style.
constexpr opening_variant stream_variant{
    .style = output_style::stream_style,
    .info_output_enabled = false,
    .info_output_path = "./",
    .check_info_output = true,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit",
    .no_camera_key = fatal_key::discarded,
    .open_failure = open_failure_handling::check_result_rule,
    .open_failure_key = fatal_key::discarded,
    .info_style = device_info_style::stream_style,
    .fatal_key_policy = fatal_key::discarded,
    .library_settings = count_library_settings,
    .blank_line_after_count = true,
};

// Both texts describe the same scripted camera. This style leaves out the unique id, the name and
// the algorithm version, and puts the serial number before the firmware version, so the two cannot
// be derived from each other.
const std::string printf_info =
    "device_info\nid: CAM-7\nip: 10.1.2.3\nsn: SN0007\nfirmware_ver:fw-1.2\n";
const std::string stream_info =
    "device_info\n cameraid:CAM-7\n uniqueid:4097\n cameraip:10.1.2.3\n firmware_ver:fw-1.2\n "
    "sn:SN0007\n name:bench camera\n img_algor_ver:alg-3.4\n";

struct opening_case {
    const char* name;
    const opening_variant* variant;
    fake_camera::script script;
    bool opened;
    std::string output;
    // The full list in order, arguments included: a missing, extra or reordered library call fails
    // the case.
    std::vector<std::string> calls;
    // The handle starts at 0 and becomes 4097 when the scripted open fills it in. That also
    // happens with the open result 2, which the message path counts as a failure; with -6 it stays
    // 0.
    uint64_t handle_after;
    char last_key_after;  // of the "k" fed to standard input; '0' when not read
};

void PrintTo(const opening_case& c, std::ostream* os) {
    *os << c.name;
}

// Starts from the default script, which describes a successful opening with two cameras, so a case
// states just what differs. The parameter is a plain function pointer: a lambda without captures
// converts to it, one with captures would not compile.
fake_camera::script with(void (*change)(fake_camera::script&)) {
    fake_camera::script script;
    change(script);
    return script;
}

// Must be defined before opening_cases, as must the two info texts: the table copies them during
// start-up, and objects in one source file are initialised in order of definition.
const std::vector<std::string> printf_calls_to_open = {
    "DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4", "DcOpenDevice 0 \"0\""};

// How far the opening gets decides the calls. A failure under check_result closes the handle even
// before anything was opened, hence "DcCloseDevice 0"; the no-camera and open-failure messages
// wait for a key without closing. A count of 0 or -1 means no camera. A positive code is a mere
// warning for the device list, but the open-failure message path accepts nothing except success,
// so 2 fails there.
const opening_case opening_cases[] = {
    {"printf_happy_path",
     &printf_variant,
     {},
     true,
     "call api version: 9.8.7-test\nDcGetDeviceList success list: 2\n" + printf_info,
     printf_calls_to_open,
     4097,
     '0'},
    {"stream_happy_path",
     &stream_variant,
     {},
     true,
     " call api version:9.8.7-test\nDcGetDeviceList success list: 2\n\n" + stream_info,
     {"DcSetInfoOutput 1 0 \"./\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
      "DcOpenDevice 0 \"0\""},
     4097,
     '0'},
    {"info_output_failure_ignored", &printf_variant,
     with([](auto& s) { s.set_info_output_result = -3; }), true,
     "call api version: 9.8.7-test\nDcGetDeviceList success list: 2\n" + printf_info,
     printf_calls_to_open, 4097, '0'},
    {"info_output_failure_checked_closes_handle_0",
     &stream_variant,
     with([](auto& s) { s.set_info_output_result = -3; }),
     false,
     "library text -3. press any key to exit!\n",
     {"DcSetInfoOutput 1 0 \"./\" 0", "DcCloseDevice 0"},
     0,
     '0'},
    {"list_warning_with_two_cameras", &printf_variant,
     with([](auto& s) { s.device_list_result = 1; }), true,
     "call api version: 9.8.7-test\nWARNING library text 1\nDcGetDeviceList success list: 2\n" +
         printf_info,
     printf_calls_to_open, 4097, '0'},
    {"list_failure_closes_handle_0",
     &printf_variant,
     with([](auto& s) { s.device_list_result = -3; }),
     false,
     "call api version: 9.8.7-test\nlibrary text -3. press any key to exit!\n",
     {"DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4", "DcCloseDevice 0"},
     0,
     'k'},
    {"no_camera_printf",
     &printf_variant,
     with([](auto& s) { s.device_count = 0; }),
     false,
     "call api version: 9.8.7-test\nnot found any device, press any key to exit\n",
     {"DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4"},
     0,
     'k'},
    {"count_minus_one_is_no_camera",
     &printf_variant,
     with([](auto& s) { s.device_count = -1; }),
     false,
     "call api version: 9.8.7-test\nnot found any device, press any key to exit\n",
     {"DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4"},
     0,
     'k'},
    {"no_camera_stream_adds_line_end_key_not_stored",
     &stream_variant,
     with([](auto& s) { s.device_count = 0; }),
     false,
     " call api version:9.8.7-test\nnot found any device, press any key to exit\n",
     {"DcSetInfoOutput 1 0 \"./\" 0", "DcGetApiVersion", "DcGetDeviceList 4"},
     0,
     '0'},
    {"open_failure_message_no_close", &printf_variant, with([](auto& s) { s.open_result = -6; }),
     false,
     "call api version: 9.8.7-test\nDcGetDeviceList success list: 2\n"
     "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
     printf_calls_to_open, 0, 'k'},
    {"open_warning_is_a_failure_on_the_message_path", &printf_variant,
     with([](auto& s) { s.open_result = 2; }), false,
     "call api version: 9.8.7-test\nDcGetDeviceList success list: 2\n"
     "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
     printf_calls_to_open, 4097, 'k'},
    {"open_reconnecting_goes_on_under_the_rule",
     &stream_variant,
     with([](auto& s) { s.open_result = TQ_E_RECONNECTING; }),
     true,
     " call api version:9.8.7-test\nDcGetDeviceList success list: 2\n\ndevice reconnecting\n" +
         stream_info,
     {"DcSetInfoOutput 1 0 \"./\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
      "DcOpenDevice 0 \"0\""},
     4097,
     '0'},
    {"open_failure_under_the_rule_closes_the_untouched_handle",
     &stream_variant,
     with([](auto& s) { s.open_result = -6; }),
     false,
     " call api version:9.8.7-test\nDcGetDeviceList success list: 2\n\n"
     "library text -6. press any key to exit!\n",
     {"DcSetInfoOutput 1 0 \"./\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
      "DcOpenDevice 0 \"0\"", "DcCloseDevice 0"},
     0,
     '0'},
};

class opening_table : public testing::TestWithParam<opening_case> {};

TEST_P(opening_table, prints_calls_and_reads_keys_as_the_variant_says) {
    const opening_case& c = GetParam();
    // reset() hands back the script the fake will follow, so this clears the old state and
    // installs the case's script in one step. It has to come before the opening, which makes the
    // calls.
    fake_camera::reset() = c.script;
    last_key.store('0');
    library_settings_calls = 0;
    stdin_feed input("k");
    stdout_capture output;

    // Zero is a value the expectations rely on: it appears in the close call when a failure comes
    // before the handle is filled in.
    uint64_t handle = 0;
    TqDeviceInfo info{};
    const bool opened = open_first_camera(*c.variant, handle, info);

    EXPECT_EQ(output.text(), c.output);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(fake_camera::calls(), c.calls);
    EXPECT_EQ(handle, c.handle_after);
    EXPECT_EQ(last_key.load(), c.last_key_after);
    // A key is read exactly when the sequence fails and the variant waits.
    const bool key_read =
        c.last_key_after != '0' || (c.variant->no_camera_key == fatal_key::discarded && !c.opened);
    // last_key alone cannot show whether a key was read, since a discarded key leaves '0' too. For
    // the stream variant without a camera, last_key stays '0' but the opening failed, so key_read
    // is true and "k" must be gone.
    EXPECT_EQ(input.unread(), key_read ? "" : "k");
    // Library-wide settings come right after the log set-up, whenever it went on.
    const bool started = c.calls.size() > 1 && c.calls[1] == "DcGetApiVersion";
    // The comparison and the && bind tighter than ?:, so 1 is expected just for a stream case that
    // got past the log set-up. When that set-up fails, the second call is the close, started is
    // false and the count must be 0. The printf variant has no callback, so it also expects 0.
    EXPECT_EQ(library_settings_calls, c.variant == &stream_variant && started ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(variants, opening_table, testing::ValuesIn(opening_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
