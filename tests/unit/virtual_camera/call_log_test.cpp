// The call log: the exact line of every operation, and whole lines when
// several threads call at once.
#include "vcam_test.h"

#include <thread>

namespace {

using vcam_test::library_test;
using vcam_test::temp_dir;

// Gives each test its own directory and a log path inside it. Tests that check the log hand log_
// to start(), and later read the file back to compare it line by line.
class call_log_test : public library_test {
  protected:
    // Must stay declared before log_: members are initialised in declaration order, and log_ calls
    // dir_.file().
    temp_dir dir_;
    std::string log_ = dir_.file("calls.log");
};

// The three empty callbacks exist only because registration needs a function to point at; what
// arrives in them is not looked at here.
void ignore_status(const TqCameraStatus*, void*) {}
void ignore_frame(TqFrameData*, void*) {}
void ignore_imu(const TqImuData*, void*) {}

// Calls the operations once in a fixed order and compares the whole log. A changed, added or moved
// call therefore needs the same change at the same position in the expected list.
TEST_F(call_log_test, every_operation_writes_its_documented_line) {
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8}} ]})", false, log_);
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    uint64_t h = 0;
    TqDeviceInfo info{};
    bool b = false;
    TqIntValue iv{};
    TqFloatValue fv{};
    char* text = nullptr;
    void* ptr = nullptr;
    // Logged by its value, not its address: SetObstacleMode below must show 1.
    int32_t mode = 1;
    // Both paths lie in the temporary directory, so their expected lines are put together at run
    // time.
    const std::string pcd = dir_.file("xyz.pcd");
    const std::string zip = dir_.file("VC-7A01_camera_log.zip");

    DcSetInfoOutput(1, true, "", 0);
    DcGetApiVersion();
    DcGetErrorString(-5);
    // Output pointers stay out of the log; of these three arguments just the 4 is written.
    DcGetDeviceList(&list, &count, 4);
    DcOpenDevice(0, "0", &h, &info);
    DcGetBoolValue(h, 3002, &b);
    DcSetBoolValue(h, 3002, true);
    DcGetIntValue(h, 1069, &iv);
    DcSetIntValue(h, 1065, 4);
    DcGetFloatValue(h, 2004, &fv);
    DcGetStringValue(h, 4006, &text);
    // The text passed is a"b\c. The log escapes the quote and the backslash, so the line carries
    // a\"b\\c between its quotes.
    DcSetStringValue(h, 4005, "a\"b\\c");
    DcRegisterCameraStatusCallback(h, ignore_status, nullptr);
    DcRegisterFrameCallback(h, ignore_frame, nullptr);
    DcUnregisterFrameCallback(h);
    DcRegisterImuDataCallback(h, ignore_imu, nullptr);
    DcUnregisterImuDataCallback(h);
    DcStartStream(h);
    DcSetCmd(h, 5001);
    DcGetPtrValue(h, 6009, &ptr);
    DcSpecialControl(h, "SetObstacleMode", &mode);
    // A null argument is written as the bare word null, and the failing result -3 is logged like a
    // successful one.
    DcSpecialControl(h, "GetObstacleIO", nullptr);
    DcSaveXYZ(h, pcd.c_str());
    DcSetStringValue(h, 4002, zip.c_str());
    DcUnregisterCameraStatusCallback(h);
    DcStopStream(h);
    DcCloseDevice(h);
    // Closed twice on purpose: the first close logs 0, the second finds the handle no longer open
    // and logs -4.
    DcCloseDevice(h);
    DcSetGpuEnable(true);
    DcSetPtpEnable(false);
    DcSetJpegDecodeMethod(3);
    DcSetParallelThread(2);
    DcSetMaxLogFile(5);
    DcSetMaxLogFileSize(52428800);

    // Operations with a status end in "-> result"; the version and error text queries have no such
    // ending. Booleans appear as 1 or 0, and 4097 is the handle of the camera opened above.
    const std::vector<std::string> expected = {
        R"(DcSetInfoOutput 1 1 "" 0 -> 0)",
        "DcGetApiVersion",
        "DcGetErrorString -5",
        "DcGetDeviceList 4 -> 0",
        R"(DcOpenDevice 0 "0" -> 0)",
        "DcGetBoolValue 4097 3002 -> 0",
        "DcSetBoolValue 4097 3002 1 -> 0",
        "DcGetIntValue 4097 1069 -> 0",
        "DcSetIntValue 4097 1065 4 -> 0",
        "DcGetFloatValue 4097 2004 -> 0",
        "DcGetStringValue 4097 4006 -> 0",
        R"(DcSetStringValue 4097 4005 "a\"b\\c" -> 0)",
        "DcRegisterCameraStatusCallback 4097 -> 0",
        "DcRegisterFrameCallback 4097 -> 0",
        "DcUnregisterFrameCallback 4097 -> 0",
        "DcRegisterImuDataCallback 4097 -> 0",
        "DcUnregisterImuDataCallback 4097 -> 0",
        "DcStartStream 4097 -> 0",
        "DcSetCmd 4097 5001 -> 0",
        "DcGetPtrValue 4097 6009 -> 0",
        R"(DcSpecialControl 4097 "SetObstacleMode" 1 -> 0)",
        R"(DcSpecialControl 4097 "GetObstacleIO" null -> -3)",
        "DcSaveXYZ 4097 \"" + pcd + "\" -> 0",
        "DcSetStringValue 4097 4002 \"" + zip + "\" -> 0",
        "DcUnregisterCameraStatusCallback 4097 -> 0",
        "DcStopStream 4097 -> 0",
        "DcCloseDevice 4097 -> 0",
        "DcCloseDevice 4097 -> -4",
        "DcSetGpuEnable 1 -> 0",
        "DcSetPtpEnable 0 -> 0",
        "DcSetJpegDecodeMethod 3 -> 0",
        "DcSetParallelThread 2 -> 0",
        "DcSetMaxLogFile 5 -> 0",
        "DcSetMaxLogFileSize 52428800 -> 0",
    };
    // Comparing the complete vectors also catches missing, extra and reordered lines.
    EXPECT_EQ(vcam_test::read_lines(log_), expected);
}

// Three threads write through two handles, two of them sharing one, so lines compete both within a
// camera and between cameras.
TEST_F(call_log_test, lines_of_concurrent_threads_stay_whole) {
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8}}, {"fps": 0} ]})", false,
          log_);
    const uint64_t a = open(0);
    const uint64_t b = open(1);
    constexpr int calls = 300;
    // The lambda needs no capture: calls is a compile-time constant and the handle comes in as an
    // argument.
    auto worker = [](uint64_t handle) {
        for (int i = 0; i < calls; ++i) {
            DcSetStringValue(handle, 4005, "a fairly long text so that writes would tear if split");
        }
    };
    std::thread t1(worker, a), t2(worker, b), t3(worker, a);
    // Joining all three before the file is read means every call has returned by then.
    t1.join();
    t2.join();
    t3.join();
    const std::string text =
        R"( 4005 "a fairly long text so that writes would tear if split" -> 0)";
    const std::string whole_lines[] = {"DcSetStringValue 4097" + text,
                                       "DcSetStringValue 4098" + text};
    int matching = 0;
    for (const std::string& l : vcam_test::read_lines(log_)) {
        // rfind with position 0 tests for a prefix. Lines of other operations are skipped, but a
        // line that starts correctly and is then cut or mixed with another fails the comparison.
        if (l.rfind("DcSetStringValue", 0) == 0) {
            EXPECT_TRUE(l == whole_lines[0] || l == whole_lines[1]) << l;
            ++matching;
        }
    }
    // 3 threads times 300 calls make 900 lines. The count catches lost lines and fragments that
    // the prefix test skipped.
    EXPECT_EQ(matching, 3 * calls);
}

// Known codes must have a real description, while unlisted codes fall back to a text that contains
// the number.
TEST_F(call_log_test, error_texts_are_meaningful_for_every_code) {
    start("");
    EXPECT_STREQ(DcGetErrorString(0), "success");
    for (int32_t code : {1, 2, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -28, -29}) {
        const std::string text = DcGetErrorString(code);
        // Strictly more than 10 characters, so a bare word such as "timeout" would fail.
        EXPECT_GT(text.size(), 10u) << code;
        EXPECT_EQ(text.find("unknown"), std::string::npos) << code;
    }
    EXPECT_STREQ(DcGetErrorString(-77), "unknown error code -77");
    std::string other;
    // The text is copied inside the other thread, so no pointer from that thread is used after it
    // ends. The join comes at once, which makes reading other race-free.
    std::thread([&] { other = DcGetErrorString(12345); }).join();
    EXPECT_EQ(other, "unknown error code 12345");
    // Asked again after another thread requested a different unknown code, to show that its text
    // does not turn up here.
    EXPECT_STREQ(DcGetErrorString(-77), "unknown error code -77");
}

}  // namespace
