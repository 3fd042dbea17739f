// The camera messages both ways: what the writer writes, the camera reader
// gives back as typed messages; damaged or foreign messages decode leniently
// or not at all, never into a wrong record; the reader's selection and its
// handling of topics it does not know; base64 at its edges.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "camera_reader.h"
#include "camera_recording.h"
#include "scratch_dir.h"

namespace {

using namespace recording;

// Writes a small recording with the recording functions, reads it back with camera_reader and
// compares each message with the data it came from. written_recording holds that data and writes
// the file in its constructor, so a test only has to open its path. The lenient cases need no
// file: they pass hand-written text straight to decode_camera_message. The last test covers the
// base64 functions alone. byte_view lends a string's bytes to the writer and the decoder without
// copying, so the string must outlive the span.
std::span<const uint8_t> byte_view(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The record starts zeroed, so the bytes after each string are known and the whole record can be
// compared with memcmp later. strcpy does not check lengths: id and ip must fit their arrays with
// the NUL.
TqDeviceInfo device(uint64_t handle, const char* id, const char* ip) {
    TqDeviceInfo info{};
    info.handle = handle;
    std::strcpy(info.id, id);
    std::strcpy(info.ip, ip);
    std::strcpy(info.name, "camera");
    return info;
}

// Builds a reading as it looks after an integer setting was read: the value sits as a TqIntValue
// in the raw record bytes, and result tells whether the read worked.
setting_reading int_setting(int32_t id, int32_t result, int32_t value) {
    setting_reading s;
    s.type = setting_reading::kind::integer;
    s.id = id;
    s.result = result;
    TqIntValue record{};
    record.cur_value = value;
    std::memcpy(s.record.data(), &record, sizeof record);
    return s;
}

// A recording of two cameras, of which camera 1 has one frame (pixels, a
// fetched point cloud and an obstacle result), an IMU sample and a status
// event; plus channels of topics no reader knows.
struct written_recording {
    // Has to stay above path: members are initialized in the order they are declared, and path
    // calls dir.file().
    scratch_dir dir;
    std::string path = dir.file("rig.mcap");
    std::vector<uint16_t> depth = std::vector<uint16_t>(4 * 3);
    std::vector<TqCloudPoint> cloud = std::vector<TqCloudPoint>(5);
    std::vector<TqObstaclePoint> obstacle_points = std::vector<TqObstaclePoint>(2);
    std::vector<TqObstacleBox> boxes = std::vector<TqObstacleBox>(1);
    TqObstacleOutput obstacle{};
    TqFrameExtInfo ext{7, 8, 9, 0};
    TqFrameData frame{};
    TqPointCloud points{};
    TqImuData imu{};
    std::vector<setting_reading> settings;
    // Position 1, handle 4098, is the camera that gets recorded; position 0 appears only in the
    // device list.
    TqDeviceInfo list[2] = {device(4097, "A", "10.0.0.1"), device(4098, "B", "10.0.0.2")};

    written_recording() {
        for (std::size_t i = 0; i < depth.size(); ++i) {
            // Every pixel differs, so lost or reordered pixels show up in the byte comparison.
            depth[i] = static_cast<uint16_t>(500 + i);
        }
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            cloud[i].x = 0.5f * static_cast<float>(i);
            cloud[i].row = static_cast<uint16_t>(i);
        }
        // The count must agree with the length of obstacle_points, because the array is handed
        // over as a bare pointer. The same holds for number_box and boxes.
        obstacle.number_3d = 2;
        obstacle.cloud_data = obstacle_points.data();
        obstacle.number_box = 1;
        obstacle.obstacle_data = boxes.data();
        obstacle.groundPlane = {0.0f, 1.0f, 0.0f, -0.5f};
        obstacle_points[1] = {1.0f, 2.0f, 3.0f, 255, 0, 128, 0};
        std::strcpy(boxes[0].type_name, "carton");
        boxes[0].prev_id = -1;
        frame.frame_state = TQ_E_MULTI_MACHINE_SIGNAL;
        frame.handle = 4098;
        frame.depth_data = {TQ_ELEMENT_16U, 4, 3, 1, depth.data(), 123456, {}};
        // Has a size but no pixels. No image message is expected for it when the file is read
        // back.
        frame.amp_data = {TQ_ELEMENT_16U, 4, 3, 1, nullptr, 0, {}};
        // The frame points at members of this object, as do the obstacle result and the point
        // cloud, so they are usable only while the object exists.
        frame.ext_info = &ext;
        frame.app_result_kind = TQ_APP_RESULT_OBSTACLE;
        frame.app_result = &obstacle;
        points.point_count = static_cast<uint32_t>(cloud.size());
        points.points = cloud.data();
        imu.accel_z = 9.81f;
        imu.gyro_x = 0.25f;
        // A negative time shows that the sign survives the round trip.
        imu.timestamp = -1;
        // One good read and one failed read with result -2, for which no value may come back.
        settings = {int_setting(TQ_INT_DEPTH_WIDTH, 0, 640),
                    int_setting(TQ_INT_OPTION_1101, -2, 0)};
        setting_reading text;
        text.type = setting_reading::kind::text;
        text.id = TQ_STRING_ALGORITHM_PARAMS;
        settings.push_back(text);  // read, but the pointer stayed null
        setting_reading flag;
        flag.type = setting_reading::kind::boolean;
        flag.id = TQ_BOOL_OPTION_3020;
        flag.bool_value = true;
        settings.push_back(flag);

        mcap_writer writer;
        // An EXPECT, because googletest's ASSERT macros cannot be used in a constructor. If
        // opening fails, the failure is recorded and the constructor carries on.
        EXPECT_TRUE(writer.open(path, false, writer_options{}));
        const recording_schemas schemas = add_recording_schemas(writer);
        write_device_list(writer, add_device_list_channel(writer, schemas), 1, "api 1", 0, list, 2,
                          {1});
        // Only camera 1 gets channels, so selecting camera 0 later finds no frames.
        const camera_channels channels = add_camera_channels(writer, schemas, 1, all_streams);
        write_device_info(writer, channels, 2, 4098, list[1]);
        write_settings(writer, channels, 3, settings);
        recorded_frame copy;
        // The cloud is not part of the frame and is passed beside it; its 5 points are what the
        // frame info later reports as fetched.
        copy_frame(frame, all_streams, 0, true, 0, &points, copy);
        std::vector<uint8_t> scratch;
        // 10 is the log time and 1 the sequence number; both are expected back with the frame
        // info.
        write_frame(writer, channels, copy, 10, 1, scratch);
        write_imu_sample(writer, channels, imu, 11, 1, scratch);
        write_status(writer, channels, TqCameraStatus{TQ_CAMERA_STATUS_RECONNECTING, {}, 99}, 12,
                     1);
        // One unknown topic lies under the camera's prefix and one outside it. Both use the status
        // schema and a well-formed status text, so it is the topic name alone that marks them as
        // unknown.
        const uint16_t extra = writer.add_channel(schemas.status, "/camera_1/extra", "json");
        const uint16_t other = writer.add_channel(schemas.status, "/other", "json");
        const std::string text_message = R"({"status": 1})";
        writer.write_message(extra, 1, 13, 13, byte_view(text_message));
        writer.write_message(other, 1, 14, 14, byte_view(text_message));
        // Finished here, because the tests open the file as soon as the object is built.
        EXPECT_TRUE(writer.finish());
    }
};

TEST(CameraReader, GivesBackEveryMessageTheWriterWrote) {
    written_recording w;
    camera_reader reader;
    ASSERT_TRUE(reader.open(w.path));
    // Keeps one message per kind, which is enough because the recording holds one of each; a
    // second would replace the first. The order is kept separately below.
    std::map<message_kind, camera_message> got;
    camera_message m;
    std::vector<message_kind> order;
    while (reader.next(m)) {
        order.push_back(m.kind);
        got[m.kind] = m;
    }
    // The loop stops when next() returns false; the empty error shows that it did not stop because
    // of a failure.
    EXPECT_TRUE(reader.error().empty());
    // A frame's images and points come before its frame info and result.
    EXPECT_EQ(order,
              (std::vector<message_kind>{
                  message_kind::device_list, message_kind::device_info, message_kind::settings,
                  message_kind::depth, message_kind::points, message_kind::frame_info,
                  message_kind::algorithm_result, message_kind::imu, message_kind::status}));
    EXPECT_EQ(reader.unknown_topics(), (std::set<std::string>{"/camera_1/extra", "/other"}));

    const auto& list = std::get<device_list_message>(got[message_kind::device_list].content);
    // The device list belongs to no single camera, which the reader shows as -1.
    EXPECT_EQ(got[message_kind::device_list].camera, -1);
    EXPECT_EQ(list.api_version, "api 1");
    ASSERT_EQ(list.devices.size(), 2u);
    EXPECT_EQ(list.devices[1].handle, 4098u);
    EXPECT_EQ(list.devices[1].ip, "10.0.0.2");
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(list.devices[1].record.has_value());
    EXPECT_EQ(std::memcmp(&*list.devices[1].record, &w.list[1], sizeof(TqDeviceInfo)), 0);
    EXPECT_EQ(list.recorded, std::vector<int>{1});

    const auto& info = std::get<device_info_message>(got[message_kind::device_info].content);
    EXPECT_EQ(got[message_kind::device_info].camera, 1);
    // The place of handle 4098 in the device list, counted from 0.
    EXPECT_EQ(info.list_index, 1);
    EXPECT_EQ(info.device.id, "B");

    const auto& settings = std::get<settings_message>(got[message_kind::settings].content).settings;
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings[0].type, recorded_setting::kind::integer);
    EXPECT_TRUE(settings[0].has_value);
    EXPECT_EQ(settings[0].integer, 640);
    EXPECT_EQ(settings[1].result, -2);
    EXPECT_FALSE(settings[1].has_value);  // a failed read has no value
    // The read worked, so there is a value, but it is a null text pointer. That is kept apart from
    // both a failed read and an empty string.
    EXPECT_TRUE(settings[2].has_value);
    EXPECT_FALSE(settings[2].text.has_value());  // the text pointer stayed null
    EXPECT_TRUE(settings[3].boolean);

    const camera_message& depth = got[message_kind::depth];
    const auto& image = std::get<image_fields>(depth.content);
    // 12 pixels of 2 bytes make 24. The size is asserted first so that memcmp stays inside both
    // buffers.
    ASSERT_EQ(image.data.size(), w.depth.size() * 2);
    EXPECT_EQ(std::memcmp(image.data.data(), w.depth.data(), image.data.size()), 0);

    const auto& cloud = std::get<recorded_points>(got[message_kind::points].content);
    std::vector<TqCloudPoint> cloud_points;
    copy_points(cloud, cloud_points);
    ASSERT_EQ(cloud_points.size(), w.cloud.size());
    // 28 bytes a point, 140 for the five, which compares whole points and not just the fields set
    // above.
    EXPECT_EQ(std::memcmp(cloud_points.data(), w.cloud.data(), w.cloud.size() * 28), 0);

    const auto& frame = std::get<frame_info_message>(got[message_kind::frame_info].content);
    EXPECT_EQ(got[message_kind::frame_info].sequence, 1u);
    EXPECT_EQ(got[message_kind::frame_info].log_time, 10u);
    EXPECT_EQ(frame.frame.frame_state, TQ_E_MULTI_MACHINE_SIGNAL);
    EXPECT_EQ(frame.frame.handle, 4098u);
    EXPECT_TRUE(frame.frame.streams[0].pixels_recorded);
    EXPECT_EQ(frame.frame.streams[0].descriptor.sensor_timestamp, 123456);
    EXPECT_FALSE(frame.frame.streams[1].present);
    EXPECT_EQ(frame.frame.frame_ids[2], 9);
    EXPECT_TRUE(frame.frame.cloud_fetched);
    EXPECT_EQ(frame.frame.cloud_point_count, 5u);
    EXPECT_TRUE(frame.points_recorded);
    EXPECT_EQ(frame.frame.app_result.kind, TQ_APP_RESULT_OBSTACLE);

    const auto& result = std::get<recorded_app_result>(got[message_kind::algorithm_result].content);
    EXPECT_EQ(result.type, recorded_app_result::record_type::obstacle);
    // d is the last of the four ground plane values set in the constructor.
    EXPECT_EQ(result.obstacle.groundPlane.d, -0.5f);
    EXPECT_EQ(result.obstacle.cloud_data, nullptr);  // the library's address is not given back
    ASSERT_EQ(result.points.size(), 2u);
    EXPECT_EQ(result.points[1].b, 128);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_STREQ(result.boxes[0].type_name, "carton");
    // Tells an array that was null apart from one that was there but empty.
    EXPECT_FALSE(result.points_null);

    const auto& imu = std::get<TqImuData>(got[message_kind::imu].content);
    EXPECT_EQ(imu.accel_z, 9.81f);
    EXPECT_EQ(imu.gyro_x, 0.25f);
    EXPECT_EQ(imu.timestamp, -1);

    const auto& status = std::get<status_message>(got[message_kind::status].content);
    EXPECT_EQ(status.status, TQ_CAMERA_STATUS_RECONNECTING);
    EXPECT_EQ(status.timestamp, 99u);
}

TEST(CameraReader, SelectsByCameraAndKindAndStartsAgainWithTheSelection) {
    written_recording w;
    camera_reader reader;
    ASSERT_TRUE(reader.open(w.path));
    // An empty camera set puts no limit on the camera: the third case still gets the status of
    // camera 1. The device list belongs to no camera, so the last case expects it although only
    // camera 1 is selected.
    const struct {
        std::set<int> cameras;
        std::set<message_kind> kinds;
        std::vector<message_kind> expected;
    } cases[] = {
        {{1},
         {message_kind::frame_info, message_kind::imu},
         {message_kind::frame_info, message_kind::imu}},
        {{0}, {message_kind::frame_info}, {}},
        {{},
         {message_kind::device_list, message_kind::status},
         {message_kind::device_list, message_kind::status}},
        {{1}, {message_kind::device_list}, {message_kind::device_list}},
    };
    for (const auto& c : cases) {
        reader.select(c.cameras, c.kinds);
        // The second pass shows that rewind() keeps the selection. The first needs the rewind too,
        // since the case before it has read to the end.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(reader.rewind());
            std::vector<message_kind> got;
            camera_message m;
            while (reader.next(m)) {
                got.push_back(m.kind);
            }
            EXPECT_EQ(got, c.expected);
        }
    }
}

// Messages from other versions or writers: a member missing or of another
// type takes its default, a record of the wrong size is not taken; only a
// message that is no JSON object does not decode.
struct lenient_case {
    std::string name;
    message_kind kind;
    std::string text;
    bool decodes;
    // Left empty for messages that must not decode, as there is nothing to inspect.
    std::function<void(const camera_content&)> check;
};

void PrintTo(const lenient_case& c, std::ostream* os) {
    *os << c.name;
}

class LenientDecoding : public ::testing::TestWithParam<lenient_case> {};

TEST_P(LenientDecoding, KeepsWhatItCanRead) {
    const lenient_case& c = GetParam();
    // Starts out as monostate and must still be monostate afterwards if the message could not be
    // decoded.
    camera_content content;
    decode_camera_message(c.kind, byte_view(c.text), content);
    EXPECT_EQ(!std::holds_alternative<std::monostate>(content), c.decodes);
    // Calling an empty std::function throws, so it is tested first.
    if (c.decodes && c.check) {
        c.check(content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LenientDecoding,
    ::testing::Values(
        lenient_case{"frame_info_not_json", message_kind::frame_info, "{\"frame\":", false, {}},
        lenient_case{"frame_info_array", message_kind::frame_info, "[1, 2]", false, {}},
        lenient_case{"frame_info_empty", message_kind::frame_info, "{}", true,
                     [](const auto& content) {
                         const auto& f = std::get<frame_info_message>(content);
                         // An object with no members still decodes; each missing part reads as
                         // absent.
                         EXPECT_FALSE(f.frame.streams[0].present);
                         EXPECT_FALSE(f.frame.ext_info_present);
                         EXPECT_FALSE(f.frame.cloud_fetched);
                     }},
        lenient_case{"frame_info_width_text", message_kind::frame_info,
                     R"({"streams": {"depth": {"present": true, "width": "640", "height": 480}},
                         "point_cloud": {"point_count": -3, "present": true}})",
                     true,
                     [](const auto& content) {
                         const auto& f = std::get<frame_info_message>(content);
                         EXPECT_TRUE(f.frame.streams[0].present);
                         // The width is text and falls back to 0, while the height beside it is
                         // still read. One bad member does not spoil its neighbours.
                         EXPECT_EQ(f.frame.streams[0].descriptor.width, 0);
                         EXPECT_EQ(f.frame.streams[0].descriptor.height, 480);
                         // The count is unsigned. -3 becomes 0 and must not wrap round to
                         // 4294967293.
                         EXPECT_EQ(f.frame.cloud_point_count, 0u);
                         EXPECT_FALSE(f.points_recorded);
                     }},
        lenient_case{
            "pallet_record_too_short", message_kind::algorithm_result,
            R"({"kind": 17, "present": true, "record": "pallet", "record_base64": "AAAA"})", true,
            [](const auto& content) {
                const auto& r = std::get<recorded_app_result>(content);
                // The four base64 characters are valid but give only 3 bytes, too few for a pallet
                // record. The record is dropped and the kind beside it is kept.
                EXPECT_EQ(r.kind, 17);
                EXPECT_EQ(r.type, recorded_app_result::record_type::none);
            }},
        lenient_case{"obstacle_record_bad_base64", message_kind::algorithm_result,
                     R"({"record": "obstacle", "record_base64": "@@@@"})", true,
                     [](const auto& content) {
                         // '@' is not in the base64 alphabet, so there are no bytes to fill a
                         // record from.
                         EXPECT_EQ(std::get<recorded_app_result>(content).type,
                                   recorded_app_result::record_type::none);
                     }},
        lenient_case{"setting_without_value", message_kind::settings,
                     R"({"settings": [{"id": 1021, "kind": "int", "result": 0},
                                      {"id": 2004, "kind": "float", "result": 0, "value": 29.5},
                                      {"id": 9, "kind": "colour", "result": 0, "value": 1}, 7]})",
                     true,
                     [](const auto& content) {
                         const auto& s = std::get<settings_message>(content).settings;
                         // The bare 7 is no setting at all but still takes its place, so the
                         // entries keep their positions.
                         ASSERT_EQ(s.size(), 4u);
                         // A result of 0 is not enough: without a value in the message, none is
                         // reported.
                         EXPECT_FALSE(s[0].has_value);
                         EXPECT_TRUE(s[1].has_value);
                         EXPECT_EQ(s[1].floating, 29.5f);
                         // "colour" is not a known kind, so the entry is marked unknown even
                         // though it carries a value.
                         EXPECT_EQ(s[2].type, recorded_setting::kind::unknown);
                         EXPECT_EQ(s[3].type, recorded_setting::kind::unknown);
                     }},
        lenient_case{"device_list_without_recorded", message_kind::device_list,
                     R"({"devices": [{"id": 5}, "x"]})", true,
                     [](const auto& content) {
                         const auto& l = std::get<device_list_message>(content);
                         // A message without the member is kept apart from one that lists no
                         // cameras.
                         EXPECT_FALSE(l.recorded.has_value());
                         ASSERT_EQ(l.devices.size(), 2u);
                         // The id is a number where text is expected, so it stays unset and is not
                         // turned into "5".
                         EXPECT_FALSE(l.devices[0].id.has_value());
                         // The text "x" is no device object, yet it holds its place with a handle
                         // of 0, so later indexes into the list would not shift.
                         EXPECT_EQ(l.devices[1].handle, 0u);
                     }},
        lenient_case{
            "status_without_status", message_kind::status, "{}", true,
            [](const auto& content) { EXPECT_EQ(std::get<status_message>(content).status, -1); }},
        lenient_case{"image_not_cdr", message_kind::depth, "{}", false, {}},
        lenient_case{"imu_empty", message_kind::imu, "", false, {}},
        lenient_case{"points_not_cdr", message_kind::points, "\x01\x02", false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Base64, RoundTripsEveryTailLengthAndRefusesWhatIsNotBase64) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x10, 0x80, 0x7F};
    // Lengths 0 to 5 leave remainders of 0, 1 and 2 when divided by 3, each twice, which covers no
    // padding, "==" and "=".
    for (std::size_t n = 0; n <= sizeof bytes; ++n) {
        std::vector<uint8_t> back;
        ASSERT_TRUE(base64_decode(base64_encode(bytes, n), back)) << n;
        EXPECT_EQ(back, std::vector<uint8_t>(bytes, bytes + n)) << n;
    }
    // The 16 bits split into 111111, 111111 and 1110 filled up with two zeros: 63, 63 and 56,
    // which are '/', '/' and '4'. One '=' completes the group of four.
    EXPECT_EQ(base64_encode("\xff\xfe", 2), "//4=");
    std::vector<uint8_t> out;
    // In order: a length that is not a multiple of 4, padding before a letter, padding at the
    // start, a single letter that cannot fill a byte, a foreign character, padding in the middle,
    // and a trailing newline.
    for (const char* bad : {"abc", "ab=c", "=AAA", "A===", "a@==", "AA==AA==", "AAAA\n"}) {
        EXPECT_FALSE(base64_decode(bad, out)) << bad;
    }
}

}  // namespace
