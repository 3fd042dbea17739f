// Choosing the camera by a part of its IP address, and the selection text
// taken from the command line.
#include "device_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A device list laid out as the library hands it out: contiguous records.
std::vector<TqDeviceInfo> device_list(const std::vector<std::string>& ips) {
    std::vector<TqDeviceInfo> list(ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        // Zeroing the record first, then copying at most one byte less than the field holds, keeps
        // every ip terminated by a NUL.
        std::memset(&list[i], 0, sizeof list[i]);
        list[i].handle = 4097 + i;
        std::strncpy(list[i].ip, ips[i].c_str(), sizeof list[i].ip - 1);
    }
    return list;
}

// expected_index counts from zero in ips; -1 means that no entry is chosen.
struct selection_case {
    std::string name;
    std::vector<std::string> ips;
    std::string selection;
    int expected_index;
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const selection_case& c, std::ostream* os) {
    *os << c.name;
}

// The addresses differ only in their last digit, so "100.82" singles out one while "192.168" fits
// all three.
const std::vector<std::string> three_cameras = {"192.168.100.81", "192.168.100.82",
                                                "192.168.100.83"};

std::vector<selection_case> selection_cases() {
    return {
        {"NoSelectionTakesFirst", three_cameras, "", 0},
        {"PartOfIpMatches", three_cameras, "100.82", 1},
        {"FullIpMatches", three_cameras, "192.168.100.83", 2},
        // Not an exact match: the first entry that contains the text wins.
        {"PrefixOfLongerIpMatches", {"192.168.1.10", "192.168.1.1"}, "192.168.1.1", 0},
        {"FirstOfSeveralMatchesInListOrder", three_cameras, "192.168", 0},
        {"LongerThanEveryIpMatchesNone", three_cameras, "192.168.100.81.1", -1},
        {"NoIpContainsIt", three_cameras, "10.0.0.1", -1},
        {"MatchAtTheEndOfIp", {"10.0.0.1", "10.0.0.12"}, "0.12", 1},
    };
}

class DeviceSelection : public ::testing::TestWithParam<selection_case> {};

TEST_P(DeviceSelection, ChoosesExpectedEntry) {
    const selection_case& c = GetParam();
    const std::vector<TqDeviceInfo> list = device_list(c.ips);
    EXPECT_EQ(select_device(list.data(), static_cast<int32_t>(list.size()), c.selection),
              c.expected_index);
}

// The case name becomes part of the test name, so it must be unique in the suite and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceSelection, ::testing::ValuesIn(selection_cases()),
                         [](const ::testing::TestParamInfo<selection_case>& info) {
                             return info.param.name;
                         });

TEST(DeviceSelectionEdges, EmptyListChoosesNothing) {
    // The list pointer and the count are each enough to choose nothing: a null list with count 3,
    // then a real list with count 0 or -1, the last although "100.81" is in its first entry.
    EXPECT_EQ(select_device(nullptr, 3, ""), -1);
    const std::vector<TqDeviceInfo> list = device_list(three_cameras);
    EXPECT_EQ(select_device(list.data(), 0, ""), -1);
    EXPECT_EQ(select_device(list.data(), -1, "100.81"), -1);
}

// An ip that fills its whole field without a NUL is read up to the field's
// end, never into the next field.
TEST(DeviceSelectionEdges, UnterminatedIpIsReadWithinItsField) {
    std::vector<TqDeviceInfo> list = device_list({"", ""});
    std::memset(list[0].ip, '1', sizeof list[0].ip);
    // Seven bytes include the terminating NUL, so a search running on from ip would see
    // "...1SERIAL".
    std::memcpy(list[0].sn, "SERIAL", 7);  // the field after ip
    std::memset(list[1].ip, '1', sizeof list[1].ip);
    // Puts XY into the last two bytes of the field, so "1XY" is found only if the search reaches
    // the very end.
    std::memcpy(list[1].ip + sizeof list[1].ip - 2, "XY", 2);
    EXPECT_EQ(select_device(list.data(), 2, "1SERIAL"), -1);
    EXPECT_EQ(select_device(list.data(), 2, "1XY"), 1);
    // 32 characters fill the whole field of entry 0 and still match; 33 can match only by leaving
    // the field. Entry 1 has just 30 ones before its XY.
    EXPECT_EQ(select_device(list.data(), 2, std::string(32, '1')), 0);
    EXPECT_EQ(select_device(list.data(), 2, std::string(33, '1')), -1);
}

struct arguments_case {
    std::string name;
    std::vector<std::string> arguments;  // argv without the program name
    std::string expected;
};

void PrintTo(const arguments_case& c, std::ostream* os) {
    *os << c.name;
}

class SelectionFromArguments : public ::testing::TestWithParam<arguments_case> {};

TEST_P(SelectionFromArguments, TakesFirstArgument) {
    const arguments_case& c = GetParam();
    // argv points into these strings, so storage must be complete before the pointers are taken;
    // growing it later could move the characters.
    std::vector<std::string> storage = {"device_log"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : storage) {
        argv.push_back(s.data());
    }
    // The closing null pointer follows the C convention for argv and is not counted in the
    // argument count, which comes from storage.
    argv.push_back(nullptr);
    EXPECT_EQ(selection_from_arguments(static_cast<int>(storage.size()), argv.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionFromArguments,
                         ::testing::ValuesIn(std::vector<arguments_case>{
                             {"NoArgument", {}, ""},
                             {"EmptyArgumentCountsAsNone", {""}, ""},
                             {"OneArgument", {"100.82"}, "100.82"},
                             {"OnlyFirstArgumentIsUsed", {"100.81", "100.82"}, "100.81"},
                         }),
                         [](const ::testing::TestParamInfo<arguments_case>& info) {
                             return info.param.name;
                         });

}  // namespace
