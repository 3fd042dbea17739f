// Frames: scripted states, streams, ext_info, null frames and fills, the
// "then" modes, trigger mode, application results, point clouds and XYZ,
// settings read-back, special controls and the files the library writes.
#include "vcam_test.h"

#include <cstring>

namespace {

using vcam_test::library_test;
using vcam_test::temp_dir;

class frames_test : public library_test {
  protected:
    // Opens camera 0 of `json` and starts its stream.
    uint64_t start_streaming(const std::string& json) {
        // The start result is checked with EXPECT because gtest's ASSERT macros return without a
        // value and cannot be used in a function that returns a handle.
        start(json);
        const uint64_t h = open();
        EXPECT_EQ(DcStartStream(h), TQ_SUCCESS);
        return h;
    }
};

// count is in elements of T, not in bytes, and T must match the pixel type. With a count of 0 the
// result is true.
template <typename T>
bool all_equal(const void* data, std::size_t count, T value) {
    const T* p = static_cast<const T*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] != value) {
            return false;
        }
    }
    return true;
}

// Walks through six script entries, one request each. The order of the blocks matters, since every
// request uses up the next entry whether or not it delivers a frame.
TEST_F(frames_test, scripted_frames_deliver_state_streams_ids_and_fills) {
    const uint64_t h = start_streaming(R"({"cameras": [ {"fps": 0,
        "depth": {"width": 64, "height": 48}, "amp": {"width": 64, "height": 48},
        "rgb": {"width": 32, "height": 24},
        "frames": [
          {"state": -28, "command_result": -28},
          {"streams": ["depth"], "ext_info": false},
          {"null": true},
          {"frame_id": 77, "sensor_timestamp": 123456, "depth_fill": 1000, "amp_fill": 7,
           "rgb_fill": 200},
          {"command_result": -8},
          {"state": -3}
        ], "then": "none"} ]})");

    // Entry 1: this request reports -28 and still delivers a frame with all its streams, unlike
    // the timeout entry further down.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_FRAME_ID_NOT_MATCH);
    TqFrameData* f = frame(h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frame_state, -28);
    EXPECT_EQ(f->handle, h);
    EXPECT_NE(f->depth_data.frame_data, nullptr);
    EXPECT_NE(f->amp_data.frame_data, nullptr);
    EXPECT_NE(f->rgb_data.frame_data, nullptr);
    EXPECT_EQ(f->depth_data.width, 64);
    EXPECT_EQ(f->depth_data.frame_type, 2);
    EXPECT_EQ(f->rgb_data.channels, 3);
    EXPECT_EQ(f->rgb_data.frame_type, 0);
    ASSERT_NE(f->ext_info, nullptr);
    // Without a scripted id, a frame takes its place in the sequence of deliveries, here 1.
    EXPECT_EQ(f->ext_info->depth_frame_id, 1);

    // Entry 2: only depth is listed, so the other streams and ext_info are null while the frame
    // itself exists.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    f = frame(h);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->depth_data.frame_data, nullptr);
    EXPECT_EQ(f->amp_data.frame_data, nullptr);
    EXPECT_EQ(f->rgb_data.frame_data, nullptr);
    EXPECT_EQ(f->ext_info, nullptr);
    // Starting from a non-null dummy pointer proves that the library wrote the null; the same
    // trick is used below.
    void* rgb = reinterpret_cast<void*>(0x1);
    // A stream absent from the frame is reported as success with a null pointer, not as an error.
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_RGB_DATA, &rgb), TQ_SUCCESS);
    EXPECT_EQ(rgb, nullptr);

    // Entry 3: a null frame still counts as a successful request, and fetching it succeeds with a
    // null pointer.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_FRAME_DATA, &p), TQ_SUCCESS);
    EXPECT_EQ(p, nullptr);

    // Entry 4: one scripted id serves both depth and colour, one timestamp serves both streams,
    // and each fill covers its whole image.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    f = frame(h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ext_info->depth_frame_id, 77);
    EXPECT_EQ(f->ext_info->rgb_frame_id, 77);
    EXPECT_EQ(f->depth_data.sensor_timestamp, 123456);
    EXPECT_EQ(f->rgb_data.sensor_timestamp, 123456);
    // 64 * 48 = 3072 values of 16 bits for depth and amplitude; the colour image has 32 * 24 * 3 =
    // 2304 bytes.
    EXPECT_TRUE(all_equal<uint16_t>(f->depth_data.frame_data, 64 * 48, 1000));
    EXPECT_TRUE(all_equal<uint16_t>(f->amp_data.frame_data, 64 * 48, 7));
    EXPECT_TRUE(all_equal<uint8_t>(f->rgb_data.frame_data, 32 * 24 * 3, 200));
    void* depth = nullptr;
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_DEPTH_DATA, &depth), TQ_SUCCESS);
    // The single-stream query returns the very buffer the frame points to, not a second copy.
    EXPECT_EQ(depth, f->depth_data.frame_data);

    // A failing command result delivers nothing and consumes its entry.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
    // After the failed request the earlier frame is no longer offered either.
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_FRAME_DATA, &p), TQ_E_NO_DATA);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(frame(h)->frame_state, -3);
    // Entries 1, 2, 3, 4 and 6 were delivered. The null frame counts and the timed-out entry does
    // not, which makes this number 5.
    EXPECT_EQ(frame(h)->ext_info->depth_frame_id, 5);  // the fifth delivered frame
    // "none": the script has ended.
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
}

// One "then" mode with the ids expected from successive requests, the two scripted frames
// included.
struct then_case {
    const char* then;
    std::vector<int32_t> frame_ids;  // -1: the request times out
};

// Combines the streaming helper of frames_test with gtest's parameter access.
class then_test : public frames_test, public ::testing::WithParamInterface<then_case> {};

TEST_P(then_test, after_the_script) {
    // The mode name is spliced into the JSON between two raw strings. The first has to be a
    // std::string, because two character pointers cannot be added.
    const uint64_t h =
        start_streaming(std::string(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8},
            "frames": [ {"frame_id": 100, "state": -29}, {"frame_id": 200} ], "then": ")") +
                        GetParam().then + R"("} ]})");
    for (int32_t expected : GetParam().frame_ids) {
        const int32_t r = DcSetCmd(h, TQ_CMD_GET_NEW_FRAME);
        if (expected < 0) {
            EXPECT_EQ(r, TQ_E_TIMEOUT);
            // A timed-out request has no frame, so the id check must be skipped.
            continue;
        }
        // The first entry has state -29 and its request still succeeds: a state alone does not
        // make the command fail.
        ASSERT_EQ(r, TQ_SUCCESS);
        EXPECT_EQ(frame(h)->ext_info->depth_frame_id, expected);
    }
}

// "scene" goes on with generated frames numbered by delivery, so 3 and 4 follow the scripted 100
// and 200. "repeat" starts the script over, and "none" times out from then on.
INSTANTIATE_TEST_SUITE_P(modes, then_test,
                         ::testing::Values(then_case{"scene", {100, 200, 3, 4}},
                                           then_case{"repeat", {100, 200, 100, 200}},
                                           then_case{"none", {100, 200, -1, -1}}),
                         [](const auto& info) { return std::string(info.param.then); });

// Requests and triggers are refused before the start and again after the stop; in between, the
// answer depends on the command and the work mode.
TEST_F(frames_test, stream_must_run_for_frames_and_triggers) {
    start(R"({"cameras": [ {"fps": 0} ]})");
    const uint64_t h = open();
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_STREAM_NOT_STARTED);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_SOFT_TRIGGER), TQ_E_STREAM_NOT_STARTED);
    void* p = nullptr;
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_FRAME_DATA, &p), TQ_E_NO_DATA);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_SOFT_TRIGGER), TQ_E_NOT_SUPPORTED);  // continuous mode
    // An unknown command id is "not supported", whereas 1069, the id of an integer setting, is an
    // "invalid parameter".
    EXPECT_EQ(DcSetCmd(h, 5999), TQ_E_NOT_SUPPORTED);
    EXPECT_EQ(DcSetCmd(h, 1069), TQ_E_INVALID_PARAMETER);
    ASSERT_EQ(DcStopStream(h), TQ_SUCCESS);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_STREAM_NOT_STARTED);
}

TEST_F(frames_test, trigger_mode_gives_one_frame_per_trigger) {
    // The mode comes from the camera's "settings" entry; reading it back below confirms that it
    // was applied before any frame is requested.
    const uint64_t h = start_streaming(
        R"({"cameras": [ {"fps": 30, "depth": {"width": 8, "height": 8},
            "settings": {"1069": 1}} ]})");
    TqIntValue mode{};
    ASSERT_EQ(DcGetIntValue(h, TQ_INT_WORK_MODE, &mode), TQ_SUCCESS);
    ASSERT_EQ(mode.cur_value, TQ_WORK_MODE_SOFT_TRIGGER);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);  // no trigger yet
    // Two triggers before any request: they queue up and are answered in order as frames 1 and 2.
    // The third request finds nothing left and times out.
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_SOFT_TRIGGER), TQ_SUCCESS);
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_SOFT_TRIGGER), TQ_SUCCESS);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(frame(h)->ext_info->depth_frame_id, 1);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(frame(h)->ext_info->depth_frame_id, 2);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
    // Back to continuous: frames come without triggers.
    ASSERT_EQ(DcSetIntValue(h, TQ_INT_WORK_MODE, 0), TQ_SUCCESS);
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
}

// The mode set before a request decides which record the next frame carries: mode 0 gives none,
// mode 2 gives kind 17 and mode 4 gives kind 19.
TEST_F(frames_test, algorithm_mode_selects_the_result_record) {
    const uint64_t h =
        start_streaming(R"({"cameras": [ {"fps": 0, "depth": {"width": 64, "height": 48}} ]})");
    struct mode_case {
        int32_t mode;
        int32_t kind;
    };
    for (const mode_case c : {mode_case{0, 0}, mode_case{2, 17}, mode_case{4, 19}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(DcSetIntValue(h, TQ_INT_ALGORITHM_MODE, c.mode), TQ_SUCCESS);
        ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
        TqFrameData* f = frame(h);
        EXPECT_EQ(f->app_result_kind, c.kind);
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_ALGORITHM_OUTPUT, &out), TQ_SUCCESS);
        EXPECT_EQ(out, f->app_result);
        // The pointer must be null exactly when the kind is 0, so a missing record and a stray one
        // both fail.
        EXPECT_EQ(out == nullptr, c.kind == 0);
    }
}

// Results reach the caller as scripted, even where counts and pointers disagree. A consumer has to
// cope with each of these shapes, so the entries deliberately contradict themselves.
TEST_F(frames_test, scripted_application_results_of_every_shape) {
    const uint64_t h = start_streaming(R"({"cameras": [ {"fps": 0,
        "depth": {"width": 8, "height": 8},
        "frames": [
          {"app_result": {"kind": 17, "pallet": {"ret": -1, "x": 1.5, "y": -0.25, "yaw": 0.1}}},
          {"app_result": {"kind": 19, "obstacle": {"state": 0, "ground_a": 0.01,
              "number_3d": 2, "points": [[0.1, 0.2, 1.5, 255, 0, 128]],
              "number_box": 12, "boxes": [ {"width": 0.5, "height": 0.4, "depth": 0.3,
                 "center": [0.1, 0.2, 1.5], "type_idx": 2, "prev_id": -1,
                 "box_2d": [10, 20, 110, 220], "type_name_len": 6, "type_name": "carton"} ]}}},
          {"app_result": {"kind": 19, "obstacle": {"number_box": 4294967295,
              "boxes": [ {"type_name": "ab", "type_name_unterminated": true} ], "points_null": true}}},
          {"app_result": {"kind": 19, "obstacle": {"state": 3, "number_box": 2, "boxes_null": true}}},
          {"app_result": {"kind": 19, "null": true}},
          {"app_result": {"kind": 5}}
        ], "then": "none"} ]})");

    // A negative ret does not suppress the remaining fields; position and yaw still arrive.
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    TqFrameData* f = frame(h);
    ASSERT_EQ(f->app_result_kind, 17);
    const auto* pallet = static_cast<const TqPalletOutput*>(f->app_result);
    ASSERT_NE(pallet, nullptr);
    EXPECT_EQ(pallet->ret, -1);
    EXPECT_FLOAT_EQ(pallet->x, 1.5f);
    EXPECT_FLOAT_EQ(pallet->y, -0.25f);
    EXPECT_FLOAT_EQ(pallet->yaw, 0.1f);

    // Gives larger counts than entries: number_3d is 2 with one point listed, and number_box is 12
    // with one box listed.
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    f = frame(h);
    ASSERT_EQ(f->app_result_kind, 19);
    const auto* o = static_cast<const TqObstacleOutput*>(f->app_result);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, 0);
    EXPECT_FLOAT_EQ(o->groundPlane.a, 0.01f);
    EXPECT_EQ(o->number_3d, 2u);
    ASSERT_NE(o->cloud_data, nullptr);
    EXPECT_FLOAT_EQ(o->cloud_data[0].z, 1.5f);
    EXPECT_EQ(o->cloud_data[0].r, 255);
    EXPECT_EQ(o->cloud_data[0].b, 128);
    EXPECT_EQ(o->number_box, 12u);
    ASSERT_NE(o->obstacle_data, nullptr);
    EXPECT_FLOAT_EQ(o->obstacle_data[0].width, 0.5f);
    EXPECT_FLOAT_EQ(o->obstacle_data[0].center[2], 1.5f);
    EXPECT_EQ(o->obstacle_data[0].type_idx, 2);
    EXPECT_EQ(o->obstacle_data[0].prev_id, -1);
    // box_2d lists x and y of the lower corner and then of the upper one, so the fourth number,
    // 220, is y_max.
    EXPECT_FLOAT_EQ(o->obstacle_data[0].box_2d_y_max, 220.0f);
    EXPECT_EQ(o->obstacle_data[0].type_name_len, 6);
    EXPECT_STREQ(o->obstacle_data[0].type_name, "carton");
    // Every counted box exists.
    EXPECT_NE(
        std::memchr(o->obstacle_data[11].type_name, '\0', sizeof o->obstacle_data[11].type_name),
        nullptr);
    void* out = nullptr;
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_ALGORITHM_OUTPUT, &out), TQ_SUCCESS);
    EXPECT_EQ(out, o);

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    o = static_cast<const TqObstacleOutput*>(frame(h)->app_result);
    ASSERT_NE(o, nullptr);
    // The largest 32-bit unsigned value: the array cannot be that long, so nothing may loop up to
    // this count.
    EXPECT_EQ(o->number_box, 4294967295u);
    EXPECT_EQ(o->cloud_data, nullptr);
    ASSERT_NE(o->obstacle_data, nullptr);
    const TqObstacleBox& first = o->obstacle_data[0];
    // No terminator anywhere in the field, so string functions that search for one would run past
    // its end.
    EXPECT_EQ(std::memchr(first.type_name, '\0', sizeof first.type_name), nullptr);
    // The short text "ab" is repeated to fill the field. The explicit length 4 keeps the
    // comparison from looking for a terminator.
    EXPECT_EQ(std::string(first.type_name, 4), "abab");
    for (int i = 1; i < 10; ++i) {  // at least ten entries behind a huge count
        EXPECT_NE(std::memchr(o->obstacle_data[i].type_name, '\0', 1540), nullptr);
    }

    // A count of 2 together with a null array: the count alone does not say that boxes can be
    // read.
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    o = static_cast<const TqObstacleOutput*>(frame(h)->app_result);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, 3);
    EXPECT_EQ(o->number_box, 2u);
    EXPECT_EQ(o->obstacle_data, nullptr);

    // The kind stays 19 although the record is null, so the pointer has to be checked separately
    // from the kind.
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(frame(h)->app_result_kind, 19);
    EXPECT_EQ(frame(h)->app_result, nullptr);
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_ALGORITHM_OUTPUT, &out), TQ_SUCCESS);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(frame(h)->app_result_kind, 5);  // as given
    EXPECT_EQ(frame(h)->app_result, nullptr);
}

// Each block requests one frame and then asks for its points. The cases separate a null record
// from an existing record with no points.
TEST_F(frames_test, point_clouds_and_xyz_images) {
    const uint64_t h = start_streaming(R"({"cameras": [ {"fps": 0,
        "depth": {"width": 16, "height": 12},
        "frames": [
          {"point_cloud": {"points": [[1.5, -2.25, 1000, 37, -12, 3, 5, 7]]}},
          {"point_cloud": {"point_count": 0}, "xyz_image": {"null": true}},
          {"point_cloud": {"null": true}},
          {"point_cloud": {"points": [[1, 2, 3]], "point_count": 5}},
          {"streams": ["rgb"]},
          {}
        ], "then": "none"} ]})");
    // Returns the current frame's cloud record. The dummy start value exposes a call that succeeds
    // without writing the pointer.
    auto cloud = [&]() {
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_XYZ_DATA, &p), TQ_SUCCESS);
        return static_cast<const TqPointCloud*>(p);
    };
    // Same pattern for the XYZ image, which can be null independently of the cloud.
    auto xyz = [&]() {
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(DcGetPtrValue(h, TQ_PTR_XYZ_IMAGE, &p), TQ_SUCCESS);
        return static_cast<const float*>(p);
    };
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    const TqPointCloud* c = cloud();
    ASSERT_NE(c, nullptr);
    // The scripted numbers map in order to x, y, z, intensity, time, index, row and col, so 37 is
    // the intensity and -12 the time.
    ASSERT_EQ(c->point_count, 1u);
    EXPECT_FLOAT_EQ(c->points[0].x, 1.5f);
    EXPECT_EQ(c->points[0].intensity, 37u);
    EXPECT_EQ(c->points[0].time, -12);
    EXPECT_EQ(c->points[0].index, 3);
    EXPECT_EQ(c->points[0].row, 5);
    EXPECT_EQ(c->points[0].col, 7);
    EXPECT_EQ(cloud(), c);  // the same record for the same frame
    // The entry scripts no XYZ image; the frame has depth, and that is enough to get one.
    EXPECT_NE(xyz(), nullptr);

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    c = cloud();
    ASSERT_NE(c, nullptr);
    // A count of 0 still yields a record, while the next entry's "null" yields no record at all.
    EXPECT_EQ(c->point_count, 0u);
    EXPECT_EQ(xyz(), nullptr);

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(cloud(), nullptr);

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    c = cloud();
    ASSERT_NE(c, nullptr);
    // One point is listed but five are counted; the added points are zero, as the check on the
    // last one shows.
    EXPECT_EQ(c->point_count, 5u);
    EXPECT_FLOAT_EQ(c->points[4].z, 0.0f);  // counted points exist

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);  // no depth: no points
    EXPECT_EQ(cloud(), nullptr);
    EXPECT_EQ(xyz(), nullptr);

    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);  // the scene's cloud
    c = cloud();
    ASSERT_NE(c, nullptr);
    // The 16 x 12 depth image has 192 pixels, and the cloud has at most one point for each.
    EXPECT_GT(c->point_count, 0u);
    EXPECT_LE(c->point_count, 16u * 12u);
}

// One named call and the value it must return. That is a library status, or 100 when a helper read
// back something other than it wrote.
struct setting_case {
    const char* name;
    std::function<int32_t(uint64_t)> call;
    int32_t result;
};

// gtest finds this function by argument type and prints the case name in failure messages in place
// of the object's raw bytes.
void PrintTo(const setting_case& c, std::ostream* os) {
    *os << c.name;
}

class setting_test : public frames_test, public ::testing::WithParamInterface<setting_case> {};

// Each case starts the library with an empty configuration and opens its own camera before making
// its call.
TEST_P(setting_test, call_result) {
    start("");
    const uint64_t h = open();
    EXPECT_EQ(GetParam().call(h), GetParam().result);
}

// Writes and then reads one setting. A library error is passed on unchanged, and a wrong value
// becomes 100 so that it cannot pass for success.
int32_t bool_round_trip(uint64_t h, int32_t id, bool value) {
    if (int32_t r = DcSetBoolValue(h, id, value); r != 0) {
        return r;
    }
    // Starts as the opposite of the expected value, so a getter that returns success without
    // writing is noticed.
    bool read = !value;
    const int32_t r = DcGetBoolValue(h, id, &read);
    return r != 0 ? r : (read == value ? 0 : 100);
}

// Integer counterpart of bool_round_trip; only cur_value is compared, not the other fields of the
// record.
int32_t int_round_trip(uint64_t h, int32_t id, int32_t value) {
    if (int32_t r = DcSetIntValue(h, id, value); r != 0) {
        return r;
    }
    TqIntValue read{};
    const int32_t r = DcGetIntValue(h, id, &read);
    return r != 0 ? r : (read.cur_value == value ? 0 : 100);
}

// Names become part of the test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    items, setting_test,
    ::testing::ValuesIn(std::vector<setting_case>{
        {"bool_depth_off", [](uint64_t h) { return bool_round_trip(h, 3002, false); }, 0},
        {"bool_option_3023", [](uint64_t h) { return bool_round_trip(h, 3023, true); }, 0},
        {"bool_unknown_written", [](uint64_t h) { return bool_round_trip(h, 3999, true); }, 0},
        {"int_algorithm_mode", [](uint64_t h) { return int_round_trip(h, 1065, 4); }, 0},
        {"int_option_1062", [](uint64_t h) { return int_round_trip(h, 1062, 100); }, 0},
        {"int_negative", [](uint64_t h) { return int_round_trip(h, 1101, -7); }, 0},
        {"text_round_trip",
         [](uint64_t h) {
             if (int32_t r = DcSetStringValue(h, 4005, "{\"a\":1}"); r != 0) {
                 return r;
             }
             char* t = nullptr;
             const int32_t r = DcGetStringValue(h, 4005, &t);
             // The null check comes first because building a std::string from a null pointer is
             // undefined behaviour.
             return r != 0 ? r : (t != nullptr && std::string(t) == "{\"a\":1}" ? 0 : 100);
         },
         0},
        {"int_id_for_bool", [](uint64_t h) { return bool_round_trip(h, 1069, true); },
         TQ_E_INVALID_PARAMETER},
        {"bool_id_for_int", [](uint64_t h) { return int_round_trip(h, 3002, 1); },
         TQ_E_INVALID_PARAMETER},
        {"unknown_int_never_written",
         [](uint64_t h) {
             // Reading an unknown id fails as long as nothing was written to it;
             // bool_unknown_written above shows that a written one can be read back.
             TqIntValue v{};
             return DcGetIntValue(h, 1999, &v);
         },
         TQ_E_NOT_SUPPORTED},
        {"float_other_than_rates",
         [](uint64_t h) {
             TqFloatValue v{};
             return DcGetFloatValue(h, 2001, &v);
         },
         TQ_E_NOT_SUPPORTED},
        {"null_out_argument", [](uint64_t h) { return DcGetIntValue(h, 1069, nullptr); },
         TQ_E_INVALID_PARAMETER},
        {"null_text", [](uint64_t h) { return DcSetStringValue(h, 4005, nullptr); },
         TQ_E_INVALID_PARAMETER},
        {"ptr_unknown",
         [](uint64_t h) {
             void* p = nullptr;
             return DcGetPtrValue(h, 6002, &p);
         },
         TQ_E_NOT_SUPPORTED},
        {"set_obstacle_mode",
         [](uint64_t h) {
             // 4 is accepted and 5, in the next case, is refused, which fixes the upper end of the
             // range.
             int32_t mode = 4;
             return DcSpecialControl(h, "SetObstacleMode", &mode);
         },
         0},
        {"set_obstacle_mode_out_of_range",
         [](uint64_t h) {
             int32_t mode = 5;
             return DcSpecialControl(h, "SetObstacleMode", &mode);
         },
         TQ_E_INVALID_PARAMETER},
        {"privilege_1",
         [](uint64_t) {
             // Ignores the open camera and uses 4098, a handle that this case never opened.
             // Privilege may be set in advance, unlike GetObstacleIO, which refuses the same
             // handle below.
             int32_t level = 1;
             return DcSpecialControl(4098, "TqSetPrivilege", &level);  // not opened yet
         },
         0},
        {"privilege_2",
         [](uint64_t h) {
             int32_t level = 2;
             return DcSpecialControl(h, "TqSetPrivilege", &level);
         },
         TQ_E_INVALID_PARAMETER},
        {"unknown_control",
         [](uint64_t h) {
             // The argument is valid, so the refusal can only come from the unknown control name.
             int32_t x = 0;
             return DcSpecialControl(h, "Reboot", &x);
         },
         TQ_E_NOT_SUPPORTED},
        {"control_null_argument",
         [](uint64_t h) { return DcSpecialControl(h, "GetObstacleIO", nullptr); },
         TQ_E_INVALID_PARAMETER},
        {"control_on_unopened_camera",
         [](uint64_t) {
             int32_t io = 0;
             return DcSpecialControl(4098, "GetObstacleIO", &io);
         },
         TQ_E_INVALID_HANDLE},
        {"unknown_handle", [](uint64_t) { return DcStartStream(1); }, TQ_E_INVALID_HANDLE},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(frames_test, obstacle_io_is_scripted_or_from_the_scene) {
    start(R"({"cameras": [ {"obstacle_io": 42}, {} ]})");
    const uint64_t a = open(0);
    const uint64_t b = open(1);
    int32_t io = -1;
    EXPECT_EQ(DcSpecialControl(a, "GetObstacleIO", &io), TQ_SUCCESS);
    EXPECT_EQ(io, 42);
    // Reset to an unlikely number: the second camera has no scripted value, so the test can only
    // show that something was written.
    io = -12345;
    EXPECT_EQ(DcSpecialControl(b, "GetObstacleIO", &io), TQ_SUCCESS);
    EXPECT_NE(io, -12345);
}

// Covers the two kinds of file, a point cloud and a log archive, each with a success and a
// failure.
TEST_F(frames_test, files_written_by_the_library) {
    temp_dir dir;
    const uint64_t h =
        start_streaming(R"({"cameras": [ {"fps": 0, "depth": {"width": 16, "height": 12},
        "log_archive": {"text": "hello log"}}, {"log_archive": {"result": -10}} ]})");
    const std::string pcd = dir.file("xyz.pcd");
    EXPECT_EQ(DcSaveXYZ(h, pcd.c_str()), TQ_E_NO_DATA);  // no frame yet
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(DcSaveXYZ(h, pcd.c_str()), TQ_SUCCESS);
    EXPECT_NE(vcam_test::read_file(pcd).find("POINTS"), std::string::npos);
    // The parent directory does not exist, and the library reports that instead of creating it.
    EXPECT_EQ(DcSaveXYZ(h, dir.file("missing/xyz.pcd").c_str()), TQ_E_FILE_IO);

    const std::string zip = dir.file("VC-7A01_camera_log.zip");
    // Setting this string is what writes the archive: the file must exist as soon as the call
    // returns, and "PK" is how a zip file begins.
    EXPECT_EQ(DcSetStringValue(h, TQ_STRING_DEVICE_LOG_NAME, zip.c_str()), TQ_SUCCESS);
    EXPECT_EQ(vcam_test::read_file(zip).substr(0, 2), "PK");
    char* name = nullptr;
    // The setting also keeps the path, so reading it gives back the name just written.
    EXPECT_EQ(DcGetStringValue(h, TQ_STRING_DEVICE_LOG_NAME, &name), TQ_SUCCESS);
    EXPECT_STREQ(name, zip.c_str());

    const uint64_t second = open(1);
    const std::string failed = dir.file("second.zip");
    // The second camera is scripted to fail with -10; the caller gets a file error and no partial
    // file may be left behind.
    EXPECT_EQ(DcSetStringValue(second, TQ_STRING_DEVICE_LOG_NAME, failed.c_str()), TQ_E_FILE_IO);
    EXPECT_FALSE(std::filesystem::exists(failed));
}

TEST_F(frames_test, frames_change_over_time_in_the_scene) {
    const uint64_t h = start_streaming(R"({"cameras": [ {"fps": 100} ]})");
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    const TqFrameData* f = frame(h);
    // No size is configured, so this relies on the default of 640 x 480 pixels with two bytes
    // each, 614400 bytes in all.
    const std::size_t bytes = 640 * 480 * 2;
    // Copies the pixels, because the comparison needs the first image after later requests have
    // moved on to other frames.
    std::vector<unsigned char> first(
        static_cast<const unsigned char*>(f->depth_data.frame_data),
        static_cast<const unsigned char*>(f->depth_data.frame_data) + bytes);
    bool changed = false;
    // Ends at the first difference. 200 requests at 100 frames per second bound the wait if the
    // scene never changes.
    for (int i = 0; i < 200 && !changed; ++i) {  // two seconds of frames at most
        ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
        changed = std::memcmp(first.data(), frame(h)->depth_data.frame_data, bytes) != 0;
    }
    EXPECT_TRUE(changed);
}

}  // namespace
