// Key reading, pause deadlines, bounded text fields and the device printouts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "console.h"
#include "console_io.h"
#include "device_info.h"
#include "pacing.h"

namespace {

TEST(read_key, reads_one_character_at_a_time_and_end_of_input_as_q) {
    stdin_feed input("s\n");
    EXPECT_EQ(read_key(), 's');
    EXPECT_EQ(read_key(), '\n');
    // The console is gone: every further read is a 'q', never a spin on EOF.
    EXPECT_EQ(read_key(), 'q');
    EXPECT_EQ(read_key(), 'q');
}

TEST(read_key, stores_into_last_key_including_the_end_of_input) {
    stdin_feed input("\xff");
    last_key.store('0');
    // A real 0xFF byte is a character, not the end of input.
    EXPECT_EQ(read_key_into_last_key(), '\xff');
    EXPECT_EQ(last_key.load(), '\xff');
    EXPECT_EQ(read_key_into_last_key(), 'q');
    EXPECT_EQ(last_key.load(), 'q');
}

TEST(read_key, a_stored_q_is_never_replaced_by_a_later_character) {
    // Two readers share the console: one takes 'q', the other the line end.
    stdin_feed input("\n");
    last_key.store('q');
    EXPECT_EQ(read_key_into_last_key(), '\n');
    EXPECT_EQ(last_key.load(), 'q');
}

TEST(deadline_after, adds_and_clamps_at_both_ends_of_the_clock) {
    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    EXPECT_EQ(deadline_after(now, std::chrono::milliseconds(300)),
              now + std::chrono::milliseconds(300));
    EXPECT_EQ(deadline_after(now, clock::duration::zero()), now);
    EXPECT_EQ(
        deadline_after(clock::time_point::max() - std::chrono::seconds(1), std::chrono::seconds(2)),
        clock::time_point::max());
    EXPECT_EQ(deadline_after(now, clock::duration::max()), clock::time_point::max());
    EXPECT_EQ(deadline_after(clock::time_point::min() + std::chrono::seconds(1),
                             -std::chrono::seconds(2)),
              clock::time_point::min());
}

TEST(pause_for, returns_at_once_for_a_deadline_already_passed) {
    // Must not hang or overflow for durations at the limits.
    pause_for(std::chrono::steady_clock::duration::min());
    pause_for(std::chrono::steady_clock::duration::zero());
}

TEST(field_text, stops_at_the_nul_or_at_the_field_width) {
    char terminated[8] = "ab";
    EXPECT_EQ(field_text(terminated), "ab");
    char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(field_text(full), "wxyz");
    char empty[4] = {};
    EXPECT_EQ(field_text(empty), "");
    char inner_nul[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(field_text(inner_nul), "a");
}

// A record whose name fills its whole field without a terminator, followed in
// memory by bytes that must never be printed.
struct device_with_tail {
    TqDeviceInfo info{};
    char tail[16] = "TAIL-NOT-TEXT";
};

device_with_tail sample_device() {
    device_with_tail device;
    TqDeviceInfo& info = device.info;
    info.handle = 18446744073709551615ull;
    std::strcpy(info.id, "ID-1");
    std::memset(info.ip, 'i', sizeof info.ip);  // full width, no NUL
    std::strcpy(info.sn, "SN-9");
    std::strcpy(info.firmware_ver, "1.0.2");
    std::strcpy(info.img_algor_ver, "a7");
    std::memset(info.name, 'n', sizeof info.name);  // full width, no NUL
    return device;
}

TEST(print_device_info, writes_each_style_byte_for_byte) {
    const device_with_tail device = sample_device();
    const TqDeviceInfo& info = device.info;
    const std::string ip(32, 'i');
    const std::string name(292, 'n');
    struct {
        const char* style;
        void (*print)(const TqDeviceInfo& info);
        std::string expected;
    } const cases[] = {
        {"printf style", [](const TqDeviceInfo& i) { print_device_info_printf_style(i); },
         "device_info\nid: ID-1\nip: " + ip + "\nsn: SN-9\nfirmware_ver:1.0.2\n"},
        // The handle printed is the one given, not the record's.
        {"stream style", [](const TqDeviceInfo& i) { print_device_info_stream_style(4097, i); },
         "device_info\n cameraid:ID-1\n uniqueid:4097\n cameraip:" + ip +
             "\n firmware_ver:1.0.2\n sn:SN-9\n name:" + name + "\n img_algor_ver:a7\n"},
        {"one line",
         [](const TqDeviceInfo& i) { print_device_info_one_line(18446744073709551615ull, i); },
         "dev cameraid:ID-1, uniqueid:18446744073709551615, cameraip:" + ip +
             ", firmware_ver:1.0.2, sn:SN-9, name:" + name + " ,img_algor_ver:a7\n"},
    };
    for (const auto& c : cases) {
        stdout_capture output;
        c.print(info);
        EXPECT_EQ(output.text(), c.expected) << c.style;
    }
}

TEST(print_open_failure, puts_the_period_of_press_after_the_first_line_end) {
    stdout_capture output;
    print_open_failure(1, "192.168.1.7");
    EXPECT_EQ(output.text(),
              "open device failed, open_mode: 1 open_param: 192.168.1.7\n.press any key to exit\n");
}

TEST(print_text_if_given, prints_a_line_only_for_a_text) {
    stdout_capture output;
    print_text_if_given(" current algor version:", nullptr);
    print_text_if_given(" current algor version:", "2.1");
    EXPECT_EQ(output.text(), " current algor version:2.1\n");
}

}  // namespace
