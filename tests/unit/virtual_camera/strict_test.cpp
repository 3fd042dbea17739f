// Strict mode: expired frame memory is revoked (reading it crashes), and
// misuse of handles and callbacks is reported on standard error.
#include "vcam_test.h"

#include <csignal>
#include <functional>

#include <sys/wait.h>

namespace {

using vcam_test::library_test;
using vcam_test::recorder;

// These tests run the library in strict mode and check two promises: memory of an expired frame
// can no longer be read, and misuse of a handle or callback is printed. Tests that must crash do
// so inside EXPECT_EXIT, whose child process ends by a fault or by its own exit code, and
// crashed() decides which end counts. Inside a child, exit code 0 means the forbidden read went
// through and 3 means there was nothing to read. The remaining tests run in the test process
// itself and look at return codes and captured standard error.
class strict_test : public library_test {
  protected:
    // The threadsafe style runs the test binary anew for each death test, so the child does not
    // begin as a fork of a process that may already have library threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Restarts the library, so handles and frames from before the call are gone. A failed open or
    // start is only recorded as a test failure, and the handle is returned all the same.
    uint64_t start_strict(const std::string& json) {
        start(json, true);
        const uint64_t h = open();
        EXPECT_EQ(DcStartStream(h), TQ_SUCCESS);
        return h;
    }
};

// The rgb size is repeated as numbers in items_stay_readable_until_the_next_request; change both
// together.
constexpr const char* small_camera =
    R"({"cameras": [ {"fps": 0, "depth": {"width": 64, "height": 48}, "amp": {"width": 64, "height": 48},
        "rgb": {"width": 64, "height": 48}} ]})";

// How a read of a revoked page ends: a SIGSEGV, or under a sanitizer (which
// catches the signal and reports it) an exit with the sanitizer's failure code.
std::function<bool(int)> crashed() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Takes the raw wait status, not an exit code. Codes 0 and 3 are the children's own ends and
    // are refused; exit code 1, for instance, counts as a crash.
    return [](int status) {
        return WIFSIGNALED(status) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3);
    };
#else
    // Accepts death by this signal only, so a child that ends with 0 or 3 fails the test.
    return ::testing::KilledBySignal(SIGSEGV);
#endif
}

// Reads one byte through a pointer the compiler cannot see through.
int read_byte(const void* p) {
    // The volatile read has to be carried out even though the callers drop its result.
    return *static_cast<const volatile unsigned char*>(p);
}

struct item_case {
    const char* name;
    int32_t id;
};

// strict_test already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class revocation_test : public strict_test, public ::testing::WithParamInterface<item_case> {};

TEST_P(revocation_test, reading_an_item_after_the_next_frame_request_crashes) {
    EXPECT_EXIT(
        {
            const uint64_t h = start_strict(small_camera);
            DcSetIntValue(h, TQ_INT_ALGORITHM_MODE, 4);
            DcSetCmd(h, TQ_CMD_GET_NEW_FRAME);
            void* item = nullptr;
            DcGetPtrValue(h, GetParam().id, &item);
            if (item == nullptr) {
                // Without its own code, a missing item would end in a null read and pass for a
                // revoked page.
                std::exit(3);
            }
            read_byte(item);  // valid now
            DcSetCmd(h, TQ_CMD_GET_NEW_FRAME);
            read_byte(item);  // revoked
            std::exit(0);
        },
        crashed(), "");
}

// The last argument turns each name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(items, revocation_test,
                         ::testing::Values(item_case{"frame_record", TQ_PTR_FRAME_DATA},
                                           item_case{"depth_buffer", TQ_PTR_DEPTH_DATA},
                                           item_case{"rgb_buffer", TQ_PTR_RGB_DATA},
                                           item_case{"xyz_image", TQ_PTR_XYZ_IMAGE},
                                           item_case{"point_cloud", TQ_PTR_XYZ_DATA},
                                           item_case{"algorithm_output", TQ_PTR_ALGORITHM_OUTPUT}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixel pointer is taken out of the record before the second request, because the record
// itself is revoked by that request too.
TEST_F(strict_test, reading_pixels_kept_from_the_frame_record_crashes) {
    EXPECT_EXIT(
        {
            const uint64_t h = start_strict(small_camera);
            DcSetCmd(h, TQ_CMD_GET_NEW_FRAME);
            void* record = nullptr;
            DcGetPtrValue(h, TQ_PTR_FRAME_DATA, &record);
            const void* amp = static_cast<TqFrameData*>(record)->amp_data.frame_data;
            DcSetCmd(h, TQ_CMD_GET_NEW_FRAME);
            read_byte(amp);
            std::exit(0);
        },
        crashed(), "");
}

TEST_F(strict_test, items_stay_readable_until_the_next_request) {
    const uint64_t h = start_strict(small_camera);
    for (int i = 0; i < 20; ++i) {  // more frames than the revoked pages kept aside
        ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
        TqFrameData* f = frame(h);
        ASSERT_NE(f, nullptr);
        read_byte(f->depth_data.frame_data);
        // The last byte of the image, offset 64 * 48 * 3 - 1 = 9215, shows that the buffer is
        // readable to its end.
        read_byte(static_cast<const char*>(f->rgb_data.frame_data) + 64 * 48 * 3 - 1);
        void* cloud = nullptr;
        ASSERT_EQ(DcGetPtrValue(h, TQ_PTR_XYZ_DATA, &cloud), TQ_SUCCESS);
        read_byte(cloud);
    }
}

// Passed to the library as the user pointer, so it must outlive the registration.
struct kept_frame {
    recorder<const TqFrameData*> frames;
};

void keep_frame(TqFrameData* frame, void* user) {
    // Runs on the camera's frame thread; keeps the pointer too long on purpose.
    static_cast<kept_frame*>(user)->frames.add(frame);
}

TEST_F(strict_test, a_callback_frame_is_revoked_when_the_callback_returns) {
    EXPECT_EXIT(
        {
            const uint64_t h = start_strict(small_camera);
            kept_frame kept;
            DcRegisterFrameCallback(h, keep_frame, &kept);
            if (!kept.frames.wait_for(1)) {
                // No frame came before the recorder's deadline; crashed() refuses this code.
                std::exit(3);
            }
            DcUnregisterFrameCallback(h);
            read_byte(kept.frames.events().back());  // the last frame delivered
            std::exit(0);
        },
        crashed(), "");
}

// Makes three mistakes in a row: registering twice, closing with the callback still registered,
// and using the closed handle. Each must give exactly one line, in that order.
TEST_F(strict_test, misuse_is_reported_on_standard_error) {
    start(small_camera, true);
    const uint64_t h = open();
    kept_frame kept;
    // Capture begins after the camera is opened, so output from starting and opening is not
    // counted.
    testing::internal::CaptureStderr();
    ASSERT_EQ(DcRegisterFrameCallback(h, keep_frame, &kept), TQ_SUCCESS);
    ASSERT_EQ(DcRegisterFrameCallback(h, keep_frame, &kept), TQ_SUCCESS);
    ASSERT_EQ(DcCloseDevice(h), TQ_SUCCESS);
    EXPECT_EQ(DcStartStream(h), TQ_E_INVALID_HANDLE);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Must stop the test on a mismatch, since lines[0] to lines[2] are indexed below.
    ASSERT_EQ(lines.size(), 3u) << err;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("vcam: strict: ", 0), 0u) << line;
        EXPECT_NE(line.find("4097"), std::string::npos) << line;
    }
    EXPECT_NE(lines[0].find("registered twice"), std::string::npos);
    EXPECT_NE(lines[1].find("still registered"), std::string::npos);
    EXPECT_NE(lines[2].find("DcStartStream"), std::string::npos);
}

// The counterpart of the test above: unregistering before closing leaves nothing to report. The
// unknown handle gets the same error code as a closed one, but no line is printed.
TEST_F(strict_test, correct_use_reports_nothing) {
    start(small_camera, true);
    const uint64_t h = open();
    kept_frame kept;
    testing::internal::CaptureStderr();
    ASSERT_EQ(DcRegisterFrameCallback(h, keep_frame, &kept), TQ_SUCCESS);
    ASSERT_EQ(DcUnregisterFrameCallback(h), TQ_SUCCESS);
    ASSERT_EQ(DcCloseDevice(h), TQ_SUCCESS);
    EXPECT_EQ(DcStartStream(9999), TQ_E_INVALID_HANDLE);  // never opened: not a strict report
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
