// Scripted results: which key wins, sequences, and whether the operation is
// performed (warnings and the usable codes) or not (other errors).
#include "vcam_test.h"

#include <functional>

namespace {

using vcam_test::library_test;

// Runs scripted result codes through the Dc* calls and checks both the code that comes back and
// what the call did to its outputs and settings. The table-driven part opens two cameras and plays
// a list of calls in order, so that a scenario shows which key supplies each result. The other
// tests look at state: a performed operation fills outputs, stores settings or takes a frame,
// while other errors leave them as they were. A sequence is used up call by call, so the order of
// calls matters wherever one is scripted.
struct precedence_case {
    const char* name;
    const char* scenario;
    // Each step: the call and the result it must return, in order.
    std::vector<std::pair<std::function<int32_t()>, int32_t>> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const precedence_case& c, std::ostream* os) {
    *os << c.name;
}

// Discards the value read and passes on the result code, which is all the steps compare.
int32_t get_int(uint64_t handle, int32_t id) {
    TqIntValue v{};
    return DcGetIntValue(handle, id, &v);
}

class precedence_test : public library_test,
                        public ::testing::WithParamInterface<precedence_case> {};

TEST_P(precedence_test, results_come_in_order) {
    start(GetParam().scenario);
    // The steps name the handles as the literals 4097 and 4098, so any other numbering has to stop
    // the test here.
    ASSERT_EQ(open(0), 4097u);
    ASSERT_EQ(open(1), 4098u);
    int step = 0;
    for (const auto& [call, expected] : GetParam().steps) {
        EXPECT_EQ(call(), expected) << "step " << step;
        ++step;
    }
}

// A bare number answers each call, while an array runs out and later calls return 0. In the case
// with used-up keys, the first call on 3002 takes -3 from its item key and leaves [-4, -6] alone.
// The second finds that key empty and takes -4. The first call on 3011 has no item key and takes
// -6, and the next one gets 0.
INSTANTIATE_TEST_SUITE_P(
    keys, precedence_test,
    ::testing::ValuesIn(std::vector<precedence_case>{
        {"sequence_then_normal",
         R"({"results": {"DcGetIntValue:1069": [-1, -3, 1]}})",
         {{[] { return get_int(4097, 1069); }, -1},
          {[] { return get_int(4097, 1069); }, -3},
          {[] { return get_int(4097, 1069); }, 1},
          {[] { return get_int(4097, 1069); }, 0}}},
        {"constant_every_call",
         R"({"results": {"DcSetGpuEnable": -11}})",
         {{[] { return DcSetGpuEnable(true); }, -11}, {[] { return DcSetGpuEnable(false); }, -11}}},
        {"item_key_beats_operation_key",
         R"({"results": {"DcGetIntValue": -2, "DcGetIntValue:1069": 1}})",
         {{[] { return get_int(4097, 1069); }, 1}, {[] { return get_int(4097, 1065); }, -2}}},
        {"camera_key_beats_top_level_key",
         R"({"results": {"DcStartStream": -1},
             "cameras": [ {"results": {"DcStartStream": -11}}, {} ]})",
         {{[] { return DcStartStream(4097); }, -11}, {[] { return DcStartStream(4098); }, -1}}},
        {"one_key_per_call_and_used_up_keys_step_aside",
         R"({"results": {"DcSetBoolValue:3002": [-3], "DcSetBoolValue": [-4, -6]}})",
         {{[] { return DcSetBoolValue(4097, 3002, true); }, -3},
          {[] { return DcSetBoolValue(4097, 3002, true); }, -4},
          {[] { return DcSetBoolValue(4097, 3011, true); }, -6},
          {[] { return DcSetBoolValue(4097, 3011, true); }, 0}}},
        {"special_control_text_key",
         R"({"results": {"DcSpecialControl:GetObstacleIO": [-5]}})",
         {{[] {
               int32_t io = 0;
               return DcSpecialControl(4097, "GetObstacleIO", &io);
           },
           -5},
          {[] {
               // The key carries another control text, so this call runs normally.
               int32_t mode = 1;
               return DcSpecialControl(4097, "SetObstacleMode", &mode);
           },
           0}}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

class perform_rule_test : public library_test {};

TEST_F(perform_rule_test, warnings_and_usable_codes_perform_the_operation) {
    start(R"({"results": {"DcGetIntValue:1069": 1, "DcSetIntValue:1065": [-5, -28]}})");
    const uint64_t h = open();
    TqIntValue v{};
    // A marker value: reading 0 afterwards shows that the call wrote the output although it
    // returned 1.
    v.cur_value = 1234;
    EXPECT_EQ(DcGetIntValue(h, TQ_INT_WORK_MODE, &v), 1);
    EXPECT_EQ(v.cur_value, 0);  // filled
    EXPECT_EQ(DcSetIntValue(h, TQ_INT_ALGORITHM_MODE, 4), TQ_E_RECONNECTING);
    EXPECT_EQ(DcGetIntValue(h, TQ_INT_ALGORITHM_MODE, &v), 0);
    EXPECT_EQ(v.cur_value, 4);
    // Writes 2 rather than 4 again, so the read-back proves that this second scripted code stored
    // its value too.
    EXPECT_EQ(DcSetIntValue(h, TQ_INT_ALGORITHM_MODE, 2), TQ_E_FRAME_ID_NOT_MATCH);
    EXPECT_EQ(DcGetIntValue(h, TQ_INT_ALGORITHM_MODE, &v), 0);
    EXPECT_EQ(v.cur_value, 2);
}

TEST_F(perform_rule_test, other_errors_leave_everything_untouched) {
    start(R"({"results": {"DcGetIntValue:1069": -1, "DcSetIntValue:1065": -3,
                          "DcGetDeviceList": [-6]}})");
    // A marker that is compared but never dereferenced. Unlike null, it would also reveal a call
    // that resets the pointer.
    TqDeviceInfo* list = reinterpret_cast<TqDeviceInfo*>(0x1);
    int32_t count = 99;
    EXPECT_EQ(DcGetDeviceList(&list, &count, 4), TQ_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(list, reinterpret_cast<TqDeviceInfo*>(0x1));
    EXPECT_EQ(count, 99);
    const uint64_t h = open();
    TqIntValue v{};
    v.cur_value = 1234;
    EXPECT_EQ(DcGetIntValue(h, TQ_INT_WORK_MODE, &v), TQ_E_FAILED);
    EXPECT_EQ(v.cur_value, 1234);
    EXPECT_EQ(DcSetIntValue(h, TQ_INT_ALGORITHM_MODE, 4), TQ_E_INVALID_PARAMETER);
    EXPECT_EQ(DcGetIntValue(h, TQ_INT_ALGORITHM_MODE, &v), 0);
    EXPECT_EQ(v.cur_value, 0);  // not written
}

TEST_F(perform_rule_test, per_camera_open_failure_leaves_handle_untouched) {
    // The key sits in the second camera's own results, so opening the first one still succeeds
    // below.
    start(R"({"cameras": [ {}, {"results": {"DcOpenDevice": -6}} ]})");
    uint64_t handle = 555;
    TqDeviceInfo info{};
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "192.168.100.82", &handle, &info),
              TQ_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, 555u);
    EXPECT_EQ(info.id[0], '\0');
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "192.168.100.81", &handle, &info), TQ_SUCCESS);
    EXPECT_EQ(handle, 4097u);
}

TEST_F(perform_rule_test, scripted_frame_command_result_delivers_the_frame) {
    start(R"({"cameras": [ {"fps": 0, "results": {"DcSetCmd:5001": [-29, -8]}} ]})");
    const uint64_t h = open();
    ASSERT_EQ(DcStartStream(h), 0);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_MULTI_MACHINE_SIGNAL);
    TqFrameData* f = frame(h);
    ASSERT_NE(f, nullptr);
    // Kept as a number, so the last check need not read through f after another frame has been
    // taken.
    const int32_t first_id = f->ext_info->depth_frame_id;
    // -8 is not performed: no frame taken, the previous one stays.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
    EXPECT_EQ(frame(h), f);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    // The sequence is used up and a new frame arrives. Its id is just one higher, so the timed-out
    // command skipped no frame.
    EXPECT_EQ(frame(h)->ext_info->depth_frame_id, first_id + 1);
}

}  // namespace
