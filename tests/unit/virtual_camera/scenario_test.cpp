// Scenario files: a good file configures every documented member, a bad file
// makes every call fail with one "vcam:" line, and the default rig.
#include "vcam_test.h"

#include <cstring>
#include <functional>

namespace {

using vcam_test::library_test;
using vcam_test::temp_dir;

// Feeds scenarios to the library and checks what its calls then report. Accepted ones must show up
// in the device list, in opening by IP or index and in the typed getters; refused ones must yield
// a single message and TQ_E_FAILED from the calls tried. Most tests restart the library, either
// with a file path in its options or through start(), and then use the public calls. The last test
// calls the parsing functions directly and inspects the scenario they fill.
class scenario_test : public library_test {};

// The first camera sets its own handle and settings; the second gives just an id and an IP, which
// shows the default handle beside a scripted one.
TEST_F(scenario_test, good_file_sets_version_list_texts_and_settings) {
    temp_dir dir;
    const std::string path = dir.file("scenario.json");
    vcam_test::write_file(path, R"json({
        "api_version": "TqCameraApi 9.9 (test)",
        "device_list": { "count": -1 },
        "cameras": [
          { "id": "CAM-A", "ip": "10.0.0.5", "sn": "SN-A", "firmware_ver": "fw1",
            "img_algor_ver": "ia1", "name": "left", "handle": 77, "fps": 0,
            "depth": { "width": 320, "height": 240, "type": 5 },
            "settings": { "3011": false, "1069": 1, "2004": 29.5, "4006": "1.2.3", "4005": null } },
          { "id": "CAM-B", "ip": "10.0.0.6" }
        ] })json");
    vcam::library_options options;
    options.scenario_path = path;
    vcam::restart(options);

    EXPECT_STREQ(DcGetApiVersion(), "TqCameraApi 9.9 (test)");
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 4), TQ_SUCCESS);
    EXPECT_EQ(count, -1);  // as scripted; the array is still the cameras'
    // The scripted count of -1 cannot bound a loop, so the records are checked by fixed index once
    // the pointer is known to be set.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].handle, 77u);
    EXPECT_STREQ(list[0].id, "CAM-A");
    EXPECT_STREQ(list[0].sn, "SN-A");
    EXPECT_STREQ(list[0].firmware_ver, "fw1");
    EXPECT_STREQ(list[0].img_algor_ver, "ia1");
    EXPECT_STREQ(list[0].name, "left");
    EXPECT_EQ(list[1].handle, 4098u);  // 4097 + index
    EXPECT_STREQ(list[1].ip, "10.0.0.6");

    uint64_t handle = 0;
    TqDeviceInfo info{};
    ASSERT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "10.0.0.5", &handle, &info), TQ_SUCCESS);
    EXPECT_EQ(handle, 77u);
    EXPECT_STREQ(info.id, "CAM-A");

    // Starts as the opposite of the scripted value, so false can only come from the getter.
    bool rgb = true;
    EXPECT_EQ(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &rgb), TQ_SUCCESS);
    EXPECT_FALSE(rgb);
    TqIntValue iv{};
    EXPECT_EQ(DcGetIntValue(handle, TQ_INT_WORK_MODE, &iv), TQ_SUCCESS);
    EXPECT_EQ(iv.cur_value, 1);
    // Width and data type come from the "depth" object, not from "settings", yet they are read
    // through the same getter as the work mode.
    EXPECT_EQ(DcGetIntValue(handle, TQ_INT_DEPTH_WIDTH, &iv), TQ_SUCCESS);
    EXPECT_EQ(iv.cur_value, 320);
    EXPECT_EQ(DcGetIntValue(handle, TQ_INT_DEPTH_DATA_TYPE, &iv), TQ_SUCCESS);
    EXPECT_EQ(iv.cur_value, 5);
    TqFloatValue fv{};
    EXPECT_EQ(DcGetFloatValue(handle, TQ_FLOAT_DEPTH_FPS, &fv), TQ_SUCCESS);
    EXPECT_FLOAT_EQ(fv.cur_value, 29.5f);
    char* text = nullptr;
    EXPECT_EQ(DcGetStringValue(handle, TQ_STRING_ALGORITHM_VERSION, &text), TQ_SUCCESS);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1.2.3");
    text = nullptr;
    // A setting of null reads as success without a text, so TQ_SUCCESS alone does not promise a
    // usable pointer.
    EXPECT_EQ(DcGetStringValue(handle, TQ_STRING_ALGORITHM_PARAMS, &text), TQ_SUCCESS);
    EXPECT_EQ(text, nullptr);
}

TEST_F(scenario_test, default_rig_has_two_cameras_as_documented) {
    start("");
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 4), TQ_SUCCESS);
    ASSERT_EQ(count, 2);
    const char* ids[] = {"VC-7A01", "VC-7A02"};
    const char* ips[] = {"192.168.100.81", "192.168.100.82"};
    const char* sns[] = {"TQ2024VC0001", "TQ2024VC0002"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i].handle, 4097u + i);
        EXPECT_STREQ(list[i].id, ids[i]);
        EXPECT_STREQ(list[i].ip, ips[i]);
        EXPECT_STREQ(list[i].sn, sns[i]);
    }
    uint64_t handle = 0;
    TqDeviceInfo info{};
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "192.168.100.82", &handle, &info), TQ_SUCCESS);
    EXPECT_EQ(handle, 4098u);
    // The camera is still open from the call before, which makes this second open fail as busy.
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "192.168.100.82", &handle, &info), TQ_E_BUSY);
    // The IP must match as a whole; the tail of a listed address finds nothing.
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "100.82", &handle, &info), TQ_E_DEVICE_NOT_FOUND);
    // Index 2 is well formed but one past the last camera, hence not found. Text that is no
    // number, a null text and an unknown mode are invalid parameters instead.
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "2", &handle, &info), TQ_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "first", &handle, &info), TQ_E_INVALID_PARAMETER);
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, nullptr, &handle, &info), TQ_E_INVALID_PARAMETER);
    EXPECT_EQ(DcOpenDevice(7, "0", &handle, &info), TQ_E_INVALID_PARAMETER);
}

TEST_F(scenario_test, texts_as_long_as_their_field_have_no_terminating_nul) {
    // Three lengths around the field sizes: the id fills its 32 bytes exactly, the 40-character IP
    // is cut to 32, and the serial number leaves room for its NUL.
    const std::string id32(32, 'I');
    const std::string ip40(40, '9');
    const std::string sn63(63, 'S');
    start(R"({"cameras": [ { "id": ")" + id32 + R"(", "ip": ")" + ip40 + R"(", "sn": ")" + sn63 +
          R"(" } ]})");
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 4), TQ_SUCCESS);
    ASSERT_EQ(count, 1);
    // The length is passed explicitly because a full field has no NUL, and building the string
    // from the pointer alone would read on into the next member.
    EXPECT_EQ(std::string(list[0].id, sizeof list[0].id), id32);
    EXPECT_EQ(std::string(list[0].ip, sizeof list[0].ip), ip40.substr(0, 32));
    EXPECT_EQ(std::string(list[0].sn), sn63);  // one shorter than the field: terminated
}

struct bad_scenario {
    const char* name;
    const char* json;      // nullptr: a file that does not exist
    const char* mentions;  // part of the one stderr line
};

// Makes GoogleTest show the case's name when it prints the parameter.
void PrintTo(const bad_scenario& s, std::ostream* os) {
    *os << s.name;
}

class bad_scenario_test : public library_test,
                          public ::testing::WithParamInterface<bad_scenario> {};

TEST_P(bad_scenario_test, every_call_fails_after_one_vcam_line) {
    temp_dir dir;
    const bad_scenario& c = GetParam();
    vcam::library_options options;
    options.scenario_path = dir.file("scenario.json");
    // With no JSON the path is left pointing at nothing in the new directory, which is the
    // missing-file case.
    if (c.json != nullptr) {
        vcam_test::write_file(options.scenario_path, c.json);
    }
    // Capturing has to begin before the restart, since the message is written while the scenario
    // is loaded.
    testing::internal::CaptureStderr();
    vcam::restart(options);
    const std::string err = testing::internal::GetCapturedStderr();
    // A reverse search from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(err.rfind("vcam: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.mentions), std::string::npos) << err;

    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    uint64_t handle = 0;
    TqDeviceInfo info{};
    bool b = false;
    // Mixes calls with and without a handle. Camera 4097 is never opened here, yet the expected
    // code is TQ_E_FAILED and not one about the handle.
    const std::vector<std::function<int32_t()>> calls = {
        [] { return DcSetInfoOutput(1, true, "", 0); },
        [&] { return DcGetDeviceList(&list, &count, 4); },
        [&] { return DcOpenDevice(0, "0", &handle, &info); },
        [&] { return DcGetBoolValue(4097, TQ_BOOL_ENABLE_DEPTH_STREAM, &b); },
        [] { return DcSetCmd(4097, TQ_CMD_GET_NEW_FRAME); },
        [] { return DcCloseDevice(4097); },
        [] { return DcSetGpuEnable(true); },
        [] { return DcSetMaxLogFileSize(1000); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i](), TQ_E_FAILED) << "call " << i;
    }
    // The outputs must still hold their initial values after the failed calls.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(handle, 0u);
    // This call returns a text and no code, so it cannot report the failure; callers still get a
    // non-null pointer.
    EXPECT_NE(DcGetApiVersion(), nullptr);
}

// Most expected texts are the path of the offending member with zero-based indexes: of two cameras
// with handle 5, the second is blamed, as cameras[1].handle. The value 1e400 exceeds the largest
// double, about 1.8e308, so the message is about the number itself and not about the fps member.
INSTANTIATE_TEST_SUITE_P(
    files, bad_scenario_test,
    ::testing::ValuesIn(std::vector<bad_scenario>{
        {"missing_file", nullptr, "cannot read scenario file"},
        {"syntax_error", R"({"cameras": [ { "id": "A", } ]})", "parse error"},
        {"not_an_object", R"([1, 2])", "top level"},
        {"wrong_type", R"({"cameras": [ { "fps": "fast" } ]})", "cameras[0].fps"},
        {"unknown_member", R"({"cameras": [ { "fsp": 30 } ]})", "cameras[0].fsp"},
        {"setting_kind_mismatch", R"({"cameras": [ { "settings": { "3011": 1 } } ]})",
         "settings.3011"},
        {"bad_stream_name", R"({"cameras": [ { "frames": [ { "streams": ["ir"] } ] } ]})",
         "frames[0].streams[0]"},
        {"bad_then", R"({"cameras": [ { "then": "again" } ]})", "cameras[0].then"},
        {"duplicate_handle", R"({"cameras": [ { "handle": 5 }, { "handle": 5 } ]})",
         "cameras[1].handle"},
        {"result_not_int", R"({"results": { "DcOpenDevice": "fail" }})", "results.DcOpenDevice"},
        {"number_beyond_double", R"({"cameras": [ { "fps": 1e400 } ]})", "number overflow"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// "_comment" is accepted, whereas an unknown name such as "fsp" in the table above is refused.
TEST_F(scenario_test, comments_are_allowed_and_shipped_scenarios_parse) {
    vcam::scenario sc;
    std::string error;
    EXPECT_TRUE(vcam::parse_scenario(R"({"_comment": "x", "cameras": []})", sc, error)) << error;
    EXPECT_TRUE(sc.cameras.empty());
    for (const char* name : {"reconnect.json", "open_fails.json", "eight_cameras.json",
                             "app_mode_pallet.json", "app_mode_obstacle.json"}) {
        // A new object for each file, so nothing parsed from one can carry over into the next.
        vcam::scenario shipped;
        EXPECT_TRUE(
            vcam::load_scenario_file(std::string(VCAM_SCENARIO_DIR) + "/" + name, shipped, error))
            << name << ": " << error;
    }
}

}  // namespace
