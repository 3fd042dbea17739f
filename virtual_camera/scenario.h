// The scenario: what the virtual cameras are and what they do, read from the
// JSON file named by VCAM_SCENARIO (format in README.md) or the default rig.
#pragma once

#include "content.h"

#include <TqCameraApi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vcam {

// Scripted results: a key ("DcSetCmd" or "DcSetCmd:5001") maps to one result
// for every call, or to a sequence consumed one per call.
class result_script {
  public:
    void set_constant(const std::string& key, int32_t value);
    void set_sequence(const std::string& key, std::vector<int32_t> values);
    bool empty() const { return entries_.empty(); }
    // Consumes the result scripted for `key`, if any (a used-up sequence counts as absent).
    std::optional<int32_t> take(std::string_view key);

  private:
    struct entry {
        std::vector<int32_t> values;
        bool constant = false;
        std::size_t next = 0;
    };
    std::mutex mutex_;
    std::map<std::string, entry, std::less<>> entries_;
};

enum class then_mode { scene, none, repeat };

// Stream bits of a frame.
enum stream_bit : unsigned { depth_bit = 1, amp_bit = 2, rgb_bit = 4 };

struct obstacle_script {
    int32_t state = 0;
    float ground_a = 0.0f;
    std::optional<uint32_t> number_3d;
    std::vector<TqObstaclePoint> points;
    bool points_null = false;
    std::optional<uint32_t> number_box;
    std::vector<TqObstacleBox> boxes;
    bool boxes_null = false;
};

struct app_result_script {
    std::optional<int32_t> kind;
    bool null = false;
    std::optional<TqPalletOutput> pallet;
    std::optional<obstacle_script> obstacle;
};

struct point_cloud_script {
    bool null = false;
    std::optional<std::vector<TqCloudPoint>> points;
    std::optional<uint32_t> point_count;
};

struct frame_script {
    bool null = false;
    int32_t state = 0;
    int32_t command_result = 0;
    std::optional<unsigned> streams;  // stream bits
    bool ext_info = true;
    std::optional<int32_t> frame_id;
    std::optional<int64_t> sensor_timestamp;
    std::optional<double> depth_fill, amp_fill, rgb_fill;
    std::optional<app_result_script> app_result;
    std::optional<point_cloud_script> point_cloud;
    bool xyz_null = false;
};

struct imu_script {
    double rate_hz = 200.0;
    std::vector<int64_t> timestamps;
    std::set<uint64_t> null_samples;
    then_mode then = then_mode::scene;
};

struct status_event {
    int64_t after_frames = 0;
    int64_t disconnect_ms = 0;
};

// A setting's initial value; `null` only for texts (a read leaves the pointer null).
struct setting_value {
    enum class kind { integer, real, boolean, text, null } type = kind::integer;
    int32_t integer = 0;
    float real = 0.0f;
    bool boolean = false;
    std::string text;
};

// A recorded camera a replay serves (replay_source.h).
struct replay_track;

struct camera_script {
    int index = 0;
    std::string id, ip, sn, firmware_ver, img_algor_ver, name;
    uint64_t handle = 0;
    double fps = 30.0;
    stream_shape depth{640, 480, 2, 1};
    stream_shape amp{640, 480, 2, 1};
    stream_shape rgb{640, 480, 0, 3};
    std::map<int32_t, setting_value> settings;
    std::unique_ptr<result_script> results = std::make_unique<result_script>();
    std::vector<frame_script> frames;
    then_mode then = then_mode::scene;
    imu_script imu;
    std::vector<status_event> events;
    int32_t log_archive_result = 0;
    std::optional<std::string> log_archive_text;
    std::optional<int32_t> obstacle_io;
    std::shared_ptr<const replay_track> replay;  // set: frames come from this recording
};

struct scenario {
    std::string api_version = "TqCameraApi 1.0.0 (virtual)";
    std::optional<int32_t> device_list_count;
    std::unique_ptr<result_script> results = std::make_unique<result_script>();
    std::vector<camera_script> cameras;
    std::optional<std::string> replay;  // "replay": a recording to serve, as the file gives it
};

// The most cameras a scenario lists, and the largest device-list count it may
// script: the list always holds as many records as it counts (496 bytes each).
constexpr int32_t max_listed_devices = 1024;

// The largest scenario file read (64 MB).
constexpr long long max_scenario_file_bytes = 64ll << 20;

// The default rig's camera `index` (texts, handle and streams of README.md).
camera_script default_camera(int index);

// Parses a scenario from JSON text. On failure returns false with a one-line
// reason in `error` (which member, what was expected).
bool parse_scenario(std::string_view json_text, scenario& out, std::string& error);

// Reads and parses the file at `path`; the reason names the file.
bool load_scenario_file(const std::string& path, scenario& out, std::string& error);

// The default rig.
scenario default_scenario();

}  // namespace vcam
