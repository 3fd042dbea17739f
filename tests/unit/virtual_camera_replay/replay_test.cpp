// The replay source through the C interface, on tests/data/replay_rig.mcap
// (4 s of the rig's two cameras at 160x120, algorithm mode 0).
#include "vcam_test.h"

#include "scratch_dir.h"

#include <mcap_reader.h>
#include <mcap_writer.h>
#include <ros_messages.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string rig = std::string(REPLAY_DATA_DIR) + "/replay_rig.mcap";

// Two parallel lists in recording order: ids[i] and times[i] belong to the same depth frame.
struct recorded_ids {
    std::vector<int32_t> ids;
    std::vector<int64_t> times;
};

// Reads the expected values straight from the file with the reader, not through the device
// interface, so the tests compare two separate paths to the same recording.
recorded_ids camera_frames(int index) {
    recorded_ids r;
    recording::mcap_reader reader;
    EXPECT_TRUE(reader.open(rig));
    reader.select_topics({"/camera_" + std::to_string(index) + "/frame_info"});
    recording::message_view m;
    while (reader.next(m)) {
        // The message body is JSON. A malformed body or a wrongly typed field makes nlohmann::json
        // throw, which fails the test instead of yielding a shorter list.
        const auto j = nlohmann::json::parse(m.data.begin(), m.data.end());
        r.ids.push_back(j["ext_info"]["depth_frame_id"].get<int32_t>());
        r.times.push_back(j["streams"]["depth"]["sensor_timestamp"].get<int64_t>());
    }
    return r;
}

recorded_ids camera0_frames() {
    return camera_frames(0);
}

// The image bytes of one topic's messages, in order.
std::vector<std::vector<uint8_t>> recorded_images(const std::string& path,
                                                  const std::string& topic) {
    std::vector<std::vector<uint8_t>> images;
    recording::mcap_reader reader;
    EXPECT_TRUE(reader.open(path));
    reader.select_topics({topic});
    recording::message_view m;
    recording::image_fields image;
    while (reader.next(m)) {
        EXPECT_TRUE(recording::decode_image(m.data, image));
        // The bytes are copied into a vector of their own, so the result stays usable while m and
        // image are reused for the next message.
        images.emplace_back(image.data.begin(), image.data.end());
    }
    return images;
}

// The rig's messages written `passes` times over into `path` (each pass's
// log times after the previous one's), in chunks of at most `chunk_bytes`.
bool rewrite_rig(const std::string& path, int passes, std::size_t chunk_bytes) {
    recording::mcap_reader reader;
    recording::mcap_writer writer;
    recording::writer_options options;
    options.chunk_max_bytes = chunk_bytes;
    // One hour in nanoseconds, far longer than the recording, so that the byte limit alone decides
    // where a chunk ends.
    options.chunk_max_span_ns = 3600'000'000'000ull;
    if (!reader.open(rig) || !writer.open(path, true, options)) {
        return false;
    }
    // The writer hands out its own ids, so both maps translate from old to new. MCAP reserves
    // schema id 0 for channels without a schema, hence the seeded entry that keeps 0 as 0. Schemas
    // have to be added before the channels that look them up.
    std::map<uint16_t, uint16_t> schemas{{0, 0}}, channels;
    for (const auto& [id, schema] : reader.schemas()) {
        schemas[id] = writer.add_schema(schema.name, schema.encoding, schema.data);
    }
    for (const auto& [id, channel] : reader.channels()) {
        channels[id] = writer.add_channel(schemas[channel.schema_id], channel.topic,
                                          channel.message_encoding, channel.metadata);
    }
    // One pass lasts from the first to the last message, plus 1 ms so that the next pass starts
    // strictly later. For a span of 4 s the shift is 4,001,000,000 ns per pass.
    const uint64_t span =
        reader.statistics()->message_end_time - reader.statistics()->message_start_time + 1'000'000;
    recording::message_view m;
    for (int pass = 0; pass < passes; ++pass) {
        while (reader.next(m)) {
            // Pass 0 keeps its recorded times and later passes move by whole spans, so the order
            // within a pass is preserved. The sequence numbers are written unchanged and repeat.
            const uint64_t log_time = m.log_time + span * static_cast<uint64_t>(pass);
            if (!writer.write_message(channels.at(m.channel->id), m.sequence, log_time, log_time,
                                      m.data)) {
                return false;
            }
        }
        // next() also returns false when reading fails, so the error text is what tells a damaged
        // file from its end. The rewind then prepares the following pass.
        if (!reader.error().empty() || !reader.rewind()) {
            return false;
        }
    }
    return writer.finish();
}

class replay : public ::testing::Test {
  protected:
    // The defaults are what most tests here want: rate 0 for frames without pacing, looping at the
    // end, and strict mode.
    void start(double rate = 0.0, bool loop = true, bool strict = true) {
        start_file(rig, rate, loop, strict);
    }
    void start_file(const std::string& path, double rate = 0.0, bool loop = true,
                    bool strict = true) {
        vcam::library_options options;
        options.replay_path = path;
        options.replay_rate = rate;
        options.replay_loop = loop;
        options.strict = strict;
        // The library is restarted with the replay options before the device is opened, so the
        // handle belongs to the recording.
        vcam::restart(options);
        TqDeviceInfo info{};
        // A failed ASSERT leaves this helper but not the test that called it; the test then goes
        // on with handle_ as the failed call left it.
        ASSERT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle_, &info), 0);
        EXPECT_STREQ(info.id, "VC-7A01");
    }
    // Restarting with default options keeps the replay settings from reaching later tests in the
    // same process. The device is closed first, while the library that opened it is still running.
    void TearDown() override {
        DcCloseDevice(handle_);
        vcam::restart(vcam::library_options{});
    }
    // Requests one frame and then fetches its pointer. A refused request, such as a timeout, gives
    // nullptr without a test failure, so callers decide whether that is an error. The stream must
    // have been started before.
    const TqFrameData* next_frame() {
        if (DcSetCmd(handle_, TQ_CMD_GET_NEW_FRAME) != 0) {
            return nullptr;
        }
        void* p = nullptr;
        EXPECT_EQ(DcGetPtrValue(handle_, TQ_PTR_FRAME_DATA, &p), 0);
        return static_cast<const TqFrameData*>(p);
    }
    // Zero stands for no open device; a test that closes the device itself sets it back to this.
    uint64_t handle_ = 0;
};

TEST_F(replay, device_list_and_settings_come_from_the_recording_and_writes_are_accepted) {
    start();
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 0), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[1].ip, "192.168.100.82");
    EXPECT_EQ(list[1].handle, 4098u);
    TqIntValue width{};
    ASSERT_EQ(DcGetIntValue(handle_, TQ_INT_DEPTH_WIDTH, &width), 0);
    EXPECT_EQ(width.cur_value, 160);
    // The value is written and read back through separate calls, with strict mode on, to show that
    // a replayed device still accepts and keeps settings.
    ASSERT_EQ(DcSetIntValue(handle_, TQ_INT_OPTION_1077, 7), 0);
    TqIntValue written{};
    ASSERT_EQ(DcGetIntValue(handle_, TQ_INT_OPTION_1077, &written), 0);
    EXPECT_EQ(written.cur_value, 7);
}

TEST_F(replay, unpaced_frames_are_the_recorded_ones_in_order_with_their_pixels_and_xyz) {
    start();
    const recorded_ids expected = camera0_frames();
    // Guards against a recording that yields few or no frames, with which the loop below would
    // prove little.
    ASSERT_GT(expected.ids.size(), 50u);
    ASSERT_EQ(DcStartStream(handle_), 0);
    // Three requests more than the recording holds force the replay to loop back to its start.
    for (std::size_t i = 0; i < expected.ids.size() + 3; ++i) {
        const TqFrameData* f = next_frame();
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->ext_info, nullptr);
        // Within the first pass ids and times are the recorded ones. After it the ids keep
        // counting: if the last is 200, the first looped frame, with i equal to the size, must be
        // 200 + 0 + 1 = 201. Times must also be later than the last recorded one.
        if (i < expected.ids.size()) {
            ASSERT_EQ(f->ext_info->depth_frame_id, expected.ids[i]);
            ASSERT_EQ(f->depth_data.sensor_timestamp, expected.times[i]);
        } else {
            // Looped: ids go on.
            ASSERT_EQ(f->ext_info->depth_frame_id,
                      expected.ids.back() + static_cast<int32_t>(i - expected.ids.size()) + 1);
            ASSERT_GT(f->depth_data.sensor_timestamp, expected.times.back());
        }
        ASSERT_EQ(f->depth_data.width, 160);
        ASSERT_NE(f->rgb_data.frame_data, nullptr);
        ASSERT_EQ(f->app_result_kind, 0);
        // The XYZ image is checked for one frame, right after that frame was requested, so both
        // pointers refer to the same frame. Its z values must equal the depth exactly.
        if (i == 3) {
            void* xyz = nullptr;
            ASSERT_EQ(DcGetPtrValue(handle_, TQ_PTR_XYZ_IMAGE, &xyz), 0);
            ASSERT_NE(xyz, nullptr);
            const auto* depth = static_cast<const uint16_t*>(f->depth_data.frame_data);
            const auto* p = static_cast<const float*>(xyz);
            for (int k = 0; k < 160 * 120; ++k) {
                ASSERT_EQ(p[k * 3 + 2], float(depth[k]));
            }
        }
    }
}

// The pixels are handed out from the chunks they were read into, or copied
// out of a chunk too large to hold while frames wait: byte-equal either way,
// for every frame of a pass and after looping.
TEST_F(replay, delivered_pixels_are_the_recorded_bytes_from_small_and_huge_chunks) {
    scratch_dir dir;
    // 256u << 10 is 256 KiB, which splits the recording into many chunks; 256u << 20 is 256 MiB,
    // meant to take two whole passes in one chunk.
    const struct {
        const char* name;
        int passes;
        std::size_t chunk_bytes;
    } files[] = {{"small_chunks.mcap", 1, 256u << 10}, {"one_huge_chunk.mcap", 2, 256u << 20}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.file(file.name);
        ASSERT_TRUE(rewrite_rig(path, file.passes, file.chunk_bytes));
        // The expected images are read back from the rewritten file itself, so with two passes
        // they cover both.
        const std::vector<std::vector<uint8_t>> recorded[3] = {
            recorded_images(path, "/camera_0/depth"), recorded_images(path, "/camera_0/amplitude"),
            recorded_images(path, "/camera_0/rgb")};
        ASSERT_GT(recorded[0].size(), 50u);
        start_file(path);
        ASSERT_EQ(DcStartStream(handle_), 0);
        for (std::size_t i = 0; i < recorded[0].size() + 5; ++i) {
            const TqFrameData* f = next_frame();
            ASSERT_NE(f, nullptr);
            const TqStreamFrame* streams[3] = {&f->depth_data, &f->amp_data, &f->rgb_data};
            for (int s = 0; s < 3; ++s) {
                // The five extra requests go past the end, and the modulo leads back to the first
                // images, which a looping replay must deliver again.
                const std::vector<uint8_t>& expected = recorded[s][i % recorded[s].size()];
                ASSERT_NE(streams[s]->frame_data, nullptr);
                ASSERT_EQ(std::memcmp(streams[s]->frame_data, expected.data(), expected.size()), 0)
                    << "frame " << i << " stream " << s;
            }
        }
        // The next file starts a new library session, so the device is closed first. Zeroing the
        // handle keeps TearDown from using the old one after the last file.
        DcCloseDevice(handle_);
        handle_ = 0;
    }
}

TEST_F(replay, without_looping_requests_past_the_end_time_out) {
    start(0.0, false);
    const std::size_t frames = camera0_frames().ids.size();
    ASSERT_EQ(DcStartStream(handle_), 0);
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_NE(next_frame(), nullptr) << i;
    }
    // Asked twice to show that the end is a lasting state: a second request must not restart the
    // recording or give a different error.
    EXPECT_EQ(DcSetCmd(handle_, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
    EXPECT_EQ(DcSetCmd(handle_, TQ_CMD_GET_NEW_FRAME), TQ_E_TIMEOUT);
}

TEST_F(replay, software_trigger_gives_one_recorded_frame_per_trigger) {
    // Rate 1.0 selects paced replay, unlike the other tests. Even so the frames must follow the
    // triggers, one recorded frame for each, starting with the first.
    start(1.0);
    const recorded_ids expected = camera0_frames();
    ASSERT_EQ(DcSetIntValue(handle_, TQ_INT_WORK_MODE, TQ_WORK_MODE_SOFT_TRIGGER), 0);
    ASSERT_EQ(DcStartStream(handle_), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DcSetCmd(handle_, TQ_CMD_SOFT_TRIGGER), 0);
        const TqFrameData* f = next_frame();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ext_info->depth_frame_id, expected.ids[static_cast<std::size_t>(i)]);
    }
}

TEST_F(replay, another_algorithm_mode_than_the_recorded_one_carries_no_result) {
    start();
    // The recording was made in algorithm mode 0, so it holds no result for this mode. The frame
    // itself must still arrive, with its result fields empty.
    ASSERT_EQ(DcSetIntValue(handle_, TQ_INT_ALGORITHM_MODE, TQ_ALGORITHM_MODE_OBSTACLE), 0);
    ASSERT_EQ(DcStartStream(handle_), 0);
    const TqFrameData* f = next_frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->app_result_kind, 0);
    EXPECT_EQ(f->app_result, nullptr);
}

void on_frame(TqFrameData* frame, void* user) {
    // The user pointer is the recorder handed over at registration. A frame without an id is
    // recorded as -1, so it still counts as an event and shows up as a mismatch instead of passing
    // unseen.
    static_cast<vcam_test::recorder<int32_t>*>(user)->add(
        frame != nullptr && frame->ext_info != nullptr ? frame->ext_info->depth_frame_id : -1);
}

TEST_F(replay, callbacks_get_every_recorded_frame_in_order) {
    start();
    const recorded_ids expected = camera0_frames();
    vcam_test::recorder<int32_t> frames;
    ASSERT_EQ(DcRegisterFrameCallback(handle_, on_frame, &frames), 0);
    ASSERT_EQ(DcStartStream(handle_), 0);
    ASSERT_TRUE(frames.wait_for(expected.ids.size()));
    // Unregistering comes before the events are read and before the recorder goes out of scope, as
    // the callback holds a pointer to it.
    ASSERT_EQ(DcUnregisterFrameCallback(handle_), 0);
    const std::vector<int32_t> got = frames.events();
    // The replay loops, so more events than expected may have arrived by now. The comparison stops
    // at the end of the first pass.
    for (std::size_t i = 0; i < expected.ids.size(); ++i) {
        ASSERT_EQ(got[i], expected.ids[i]) << i;
    }
}

// The frame ids camera `handle` delivers for `count` unpaced requests (-1
// for a request that gave none).
std::vector<int32_t> take_ids(uint64_t handle, std::size_t count) {
    std::vector<int32_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
        void* p = nullptr;
        // The conditions are evaluated left to right, so p is dereferenced only after both calls
        // succeeded and it is not null.
        if (DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) != 0 ||
            DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &p) != 0 || p == nullptr ||
            static_cast<const TqFrameData*>(p)->ext_info == nullptr) {
            // A placeholder keeps the list at exactly count entries, so a missing frame does not
            // shift the ids after it.
            ids.push_back(-1);
        } else {
            ids.push_back(static_cast<const TqFrameData*>(p)->ext_info->depth_frame_id);
        }
    }
    return ids;
}

// Both cameras of the file read through chunks they share: each gets every
// one of its recorded frames in order, whether they are read side by side
// (two threads), one after the other, or while the other camera is opened
// and closed again and again.
TEST_F(replay, two_cameras_of_one_file_each_get_every_frame_in_order) {
    const recorded_ids first = camera_frames(0), second = camera_frames(1);
    ASSERT_GT(second.ids.size(), 50u);
    for (const char* way : {"threads", "one after the other", "reopened"}) {
        SCOPED_TRACE(way);
        start();
        uint64_t other = 0;
        TqDeviceInfo info{};
        ASSERT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "1", &other, &info), 0);
        ASSERT_EQ(DcStartStream(handle_), 0);
        ASSERT_EQ(DcStartStream(other), 0);
        std::vector<int32_t> got0, got1;
        if (std::string(way) == "threads") {
            // Each thread fills its own vector and uses its own handle; got1 is read after the
            // join.
            std::thread t([&] { got1 = take_ids(other, second.ids.size()); });
            got0 = take_ids(handle_, first.ids.size());
            t.join();
        } else if (std::string(way) == "one after the other") {
            got0 = take_ids(handle_, first.ids.size());
            got1 = take_ids(other, second.ids.size());
        } else {
            // The second camera, opened anew, starts from the recording's start.
            for (int round = 0; round < 3; ++round) {
                // Three rounds of a third leave a remainder because of integer division: with 80
                // frames, 3 * 26 = 78 are taken here and the last 2 after the loop.
                const std::size_t part = first.ids.size() / 3;
                const std::vector<int32_t> some = take_ids(handle_, part);
                got0.insert(got0.end(), some.begin(), some.end());
                // The rounds take 5, 6 and 7 frames, so the second camera is closed at a different
                // position each time. Each round must begin again with the first recorded id.
                got1 = take_ids(other, 5 + static_cast<std::size_t>(round));
                const std::vector<int32_t> expected1(
                    second.ids.begin(), second.ids.begin() + static_cast<long>(got1.size()));
                ASSERT_EQ(got1, expected1);
                ASSERT_EQ(DcCloseDevice(other), 0);
                ASSERT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "1", &other, &info), 0);
                ASSERT_EQ(DcStartStream(other), 0);
            }
            // The first camera was not reopened, so it must carry on where it stopped, unaffected
            // by the other's closing and opening.
            const std::vector<int32_t> rest = take_ids(handle_, first.ids.size() - got0.size());
            got0.insert(got0.end(), rest.begin(), rest.end());
            // The last round ended with a newly opened and started device, so this reads the
            // complete recording from its first frame.
            got1 = take_ids(other, second.ids.size());
        }
        EXPECT_EQ(got0, first.ids);
        EXPECT_EQ(got1, second.ids);
        // Both devices are closed before the next way restarts the library with start().
        DcCloseDevice(other);
        DcCloseDevice(handle_);
    }
}

}  // namespace
