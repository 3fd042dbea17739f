// frame_callback_pcd end to end: the real program against scripted virtual
// cameras, with the call log to check which calls were made and in what order.
#include <TqCameraApi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gbk_text.h"
#include "harness.h"
#include "scratch_dir.h"
#include "strict_pcd_reader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Tests wait for this text before they send keys. Where no frames are delivered its place in the
// output is fixed, so it is part of the expected text there.
const std::string prompt = "**********press 'q' to exit, 's' to save point cloud********\n\n";
// This and the next two lines go through gbk() because they are searched for in the program's raw
// output, so their bytes must match what it prints.
const std::string request_line = gbk("请求保存数据...\n");
const std::string success_line = gbk("SavePointCloudToPCD点云保存成功！\n");
const std::string failure_line = gbk("SavePointCloudToPCD点云保存失败！\n");

// Ends before the enable line, because that line depends on each test's settings. The id, ip, sn
// and firmware values must stay in step with the camera built by scenario().
const std::string header_text =
    "call api version: TqCameraApi 4.1.0 (test)\n"
    "DcGetDeviceList success list: 1\n"
    "device_info\nid: PCD-1\nip: 10.4.1.7\nsn: SN-PCD-1\nfirmware_ver:FW-4.1\n";

// One camera, handle 77, with the given members added to its object.
std::string scenario(const std::string& camera_members, const std::string& top_members = "") {
    // The two arguments follow different comma rules. `top_members` stands before "cameras" and
    // must bring its own trailing comma, as in `"results": {...}, `. `camera_members` must have
    // none at either end, since a comma is put in front of it when it is not empty.
    return R"json({"api_version": "TqCameraApi 4.1.0 (test)", )json" + top_members +
           R"("cameras": [{"id": "PCD-1", "ip": "10.4.1.7", "sn": "SN-PCD-1",
                            "firmware_ver": "FW-4.1", "handle": 77)" +
           (camera_members.empty() ? "" : ", " + camera_members) + "}]}";
}

// Lets a test compare frame lines without fixing where among them the prompt lands. Only the first
// prompt is cut out, and text without one comes back unchanged.
std::string without_prompt(std::string out) {
    const auto at = out.find(prompt);
    if (at != std::string::npos) {
        out.erase(at, prompt.size());
    }
    return out;
}

// Goes by the start of the name alone: directories count too, and the extension is not checked.
// The order is whatever the directory iterator gives, so callers first require exactly one result
// before they use files[0].
std::vector<fs::path> pcd_files(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("SavePointCloudToPCD_", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Binary mode keeps every byte as written, so a comparison with marked_file() is exact. A file
// that cannot be opened gives an empty string, which then fails that comparison.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Whole seconds, rounded down. A test takes one reading before the key and one after the success
// line, and the number in the file name must lie between them, both ends included.
int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// WIDTH and POINTS carry the same number because HEIGHT is 1. The eight fields are in the same
// order as the eight values of each point in marked_frame().
std::string pcd_header(int points) {
    const std::string n = std::to_string(points);
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
           "FIELDS x y z intensity time index row col\nSIZE 4 4 4 4 4 2 2 2\n"
           "TYPE F F F U I U U U\nCOUNT 1 1 1 1 1 1 1 1\nWIDTH " +
           n + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + n + "\nDATA ascii\n";
}

// A depth frame with a two-point cloud marked by its frame id: the file shows
// which frame it came from.
std::string marked_frame(int id) {
    // The id goes in three times: as the frame id, as the first point's time, and negated as the
    // second point's time. Frame 101 thus has times 101 and -101, so a file mixing points of two
    // frames would not match.
    const std::string n = std::to_string(id);
    return R"({"frame_id": )" + n +
           R"(, "streams": ["depth"], "point_cloud": {"points": [[1.5, -2.25, 1000, 37, )" + n +
           R"(, 3, 5, 7], [0, 0, 0, 0, -)" + n + ", 255, 0, 0]]}}";
}

// The exact text expected for marked_frame(id). The numbers here repeat the ones there, so a
// change to either point has to be made in both functions.
std::string marked_file(int id) {
    char first[128];
    // The time column is padded to six characters: id 44 is written as four spaces and 44. Spacing
    // counts, because the whole file is compared as text.
    std::snprintf(first, sizeof first, "   1.500 -2.250 1000.000   37 %6d    3 5 7\n", id);
    char second[128];
    std::snprintf(second, sizeof second, "   0.000 0.000 0.000    0 %6d  255 0 0\n", -id);
    return pcd_header(2) + first + second;
}

// The line of `out` that ends just before offset `at`.
std::string line_before(const std::string& out, std::size_t at) {
    const std::string head = out.substr(0, at);
    // `at` has to be the start of a line. In the middle of a line, or at offset 0, there is no
    // finished line before it and the result is empty.
    if (head.empty() || head.back() != '\n') {
        return "";
    }
    // The search starts before the closing newline, or it would find that one. For "ab\ncd\n" the
    // size is 6, the search starts at index 4 and finds the newline at 2, so the line starts at 3
    // and has 6 - 1 - 3 = 2 characters: "cd".
    const auto start = head.find_last_of('\n', head.size() - 2);
    return head.substr(start == std::string::npos ? 0 : start + 1,
                       head.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

// ---------------------------------------------------------------------------

struct key_case {
    const char* name;
    // The complete standard input of the run. An empty string makes the program meet the end of
    // input without any key.
    const char* input;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter in its
// messages, instead of dumping the bytes of the struct.
void PrintTo(const key_case& c, std::ostream* out) {
    *out << c.name;
}

class start_and_teardown : public testing::TestWithParam<key_case> {};

// The whole run of a camera that delivers no frames: the printed lines, and
// every call in its order, for 'q' and for the end of input.
TEST_P(start_and_teardown, prints_and_calls_in_order) {
    // Amp is switched off and rgb on, so the enable line must show 0 and 1 in the right places;
    // with equal values a swap of the two would go unnoticed.
    const e2e::run_result result = e2e::run_program(
        "frame_callback_pcd",
        scenario(R"("settings": {"3003": false, "3011": true}, "frames": [], "then": "none")"),
        GetParam().input);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, header_text + "depth_enable:1 amp_enable:0 rgb_enable:1\n" + prompt);
    // The order matters at both ends: the callback is registered before the stream starts and
    // unregistered before it stops, and the close comes last.
    EXPECT_EQ(e2e::calls_without_results(result.calls, "DcGetErrorString"),
              (std::vector<std::string>{
                  "DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
                  "DcOpenDevice 0 \"0\"", "DcSetBoolValue 77 3002 1", "DcGetBoolValue 77 3002",
                  "DcGetBoolValue 77 3003", "DcGetBoolValue 77 3011", "DcSetBoolValue 77 3020 1",
                  "DcGetIntValue 77 1069", "DcRegisterFrameCallback 77", "DcStartStream 77",
                  "DcUnregisterFrameCallback 77", "DcStopStream 77", "DcCloseDevice 77"}));
    // A "vcam: strict:" line on the error stream fails the test even when the output and the calls
    // are as expected.
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
}

// The third input expects the same output as a plain 'q', so 'x' and 'Q' must print nothing. It
// does not show by itself that 'Q' was passed over; upper_case_q_does_not_end_the_program does
// that.
INSTANTIATE_TEST_SUITE_P(keys, start_and_teardown,
                         testing::ValuesIn(std::vector<key_case>{
                             {"q", "q\n"},
                             {"end_of_input", ""},
                             {"other_keys_then_q", "x\nQ\nq"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame states, a null frame and a frame without ext_info, each printed as
// described; the cloud is fetched only for frames with depth.
TEST(frame_callback_pcd, frame_lines_follow_the_frame_state) {
    e2e::program_session session("frame_callback_pcd", scenario(R"("frames": [
            {"state": -28, "streams": ["depth"], "frame_id": 1, "sensor_timestamp": 1001},
            {"state": -29, "streams": ["amp", "rgb"], "frame_id": 2, "sensor_timestamp": 2002},
            {"state": -3, "frame_id": 3, "sensor_timestamp": 3003},
            {"null": true},
            {"state": 0, "streams": ["depth", "amp", "rgb"], "ext_info": false,
             "sensor_timestamp": 5005}], "then": "none")"));
    // This is the last line of the last frame. Sending 'q' only after it ensures that all five
    // frames are in the output before the teardown begins.
    ASSERT_TRUE(session.wait_for_output("rgb sensor_timestamp:5005\n"));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    // The null frame leaves no line between the -3 frame and the one stamped 5005. That last frame
    // has no ext_info, so its three timestamps come without frame_id lines.
    EXPECT_EQ(without_prompt(result.out), header_text +
                                              "depth_enable:1 amp_enable:1 rgb_enable:1\n"
                                              "is enabled sync frame, but frame_state:-28\n"
                                              "depth sensor_timestamp: 1001\n"
                                              "depth frame_id:1\n"
                                              "recv multi machine singal, frame_state:-29\n"
                                              "amp sensor_timestamp:2002\n"
                                              "amp frame_id:2\n"
                                              "rgb sensor_timestamp:2002\n"
                                              "rgb frame_id:2\n"
                                              "frame_state:-3\n"
                                              "depth sensor_timestamp: 5005\n"
                                              "amp sensor_timestamp:5005\n"
                                              "rgb sensor_timestamp:5005\n");
    // The two fetches belong to the first and the last frame, the ones with depth. A frame state
    // of -28 does not prevent the fetch.
    EXPECT_EQ(e2e::count_calls(result.calls, "DcGetPtrValue 77 6020"), 2);
    // Fetching a cloud must not write a file by itself; no 's' was sent in this run.
    EXPECT_TRUE(pcd_files(session.work_dir()).empty());
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
}

// 's' exports the cloud of the next frame that has one: one file, named after
// the wall clock, holding exactly that frame's points, and both success lines.
TEST(frame_callback_pcd, s_exports_one_file_from_the_next_frame_with_a_cloud) {
    // Three frames with different marks keep repeating, so the test need not know which one will
    // be exported. It reads the id from the output later and checks the file against it.
    e2e::program_session session(
        "frame_callback_pcd",
        scenario(R"("fps": 20, "frames": [)" + marked_frame(101) + ", " + marked_frame(102) + ", " +
                 marked_frame(103) + R"(], "then": "repeat")"));
    ASSERT_TRUE(session.wait_for_output(prompt));
    const int64_t before = wall_seconds();
    session.send("s\n");
    ASSERT_TRUE(session.wait_for_output(success_line));
    const int64_t after = wall_seconds();
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    const std::vector<fs::path> files = pcd_files(session.work_dir());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // std::stoll stops at the dot, so ".pcd" does not disturb it. Rebuilding the name from the
    // number below then shows that nothing else is in it.
    const int64_t seconds = std::stoll(name.substr(std::string("SavePointCloudToPCD_").size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(name, "SavePointCloudToPCD_" + std::to_string(seconds) + ".pcd");

    // The saved-to line comes right after the depth lines of the frame whose
    // cloud was written, and the success line right after it.
    const std::string saved_line = gbk("点云数据已保存到: " + name + " (总点数: 2)\n");
    const auto saved_at = result.out.find(saved_line);
    ASSERT_NE(saved_at, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(saved_at + saved_line.size(), success_line.size()), success_line);
    EXPECT_EQ(e2e::count_occurrences(result.out, success_line), 1);
    // The line before the saved-to line must be the frame's own id line. This ties the file to a
    // frame by the output alone, whichever of the three it was.
    const std::string frame_line = line_before(result.out, saved_at);
    ASSERT_EQ(frame_line.rfind("depth frame_id:", 0), 0u) << frame_line;
    const int frame_id = std::stoi(frame_line.substr(std::string("depth frame_id:").size()));
    EXPECT_EQ(read_file(files[0]), marked_file(frame_id));

    // The next frame after the request: at most one frame began in between.
    const auto request_at = result.out.find(request_line);
    ASSERT_LT(request_at, saved_at);
    // The usual count is 1, the id line of the exported frame itself. It is 0 when the key is read
    // after that line was printed but before the frame's cloud is handled. A count of 2 would mean
    // that a usable frame was passed over.
    EXPECT_LE(e2e::count_occurrences(result.out.substr(request_at, saved_at - request_at),
                                     "depth frame_id:"),
              1);

    pcd_cloud cloud;
    // The strict reader returns an empty string when it has no complaint; otherwise its text shows
    // up in the failure message.
    EXPECT_EQ(read_pcd_strictly(files[0], cloud), "");
    EXPECT_EQ(cloud.points.size(), 2u);
}

// A request waits through frames without depth, a null cloud and failed
// fetches, and two requests before the next cloud give one file.
TEST(frame_callback_pcd, a_request_waits_for_a_frame_with_depth_and_a_cloud) {
    std::string frames;
    // Forty frames at 10 per second give about four seconds without depth, time enough for both
    // requests to be read before the first cloud can be fetched.
    for (int id = 1; id <= 40; ++id) {
        frames += R"({"frame_id": )" + std::to_string(id) + R"(, "streams": ["amp"]}, )";
    }
    frames += R"({"frame_id": 41, "streams": ["depth"], "point_cloud": {"null": true}},
                 {"frame_id": 42, "streams": ["depth"]}, {"frame_id": 43, "streams": ["depth"]}, )";
    frames += marked_frame(44) + ", " + marked_frame(45);
    // The scripted fetch results are used in order: frame 41 gets 0 but a null cloud, and frames
    // 42 and 43 get -9. The list is then used up and the fetches for 44 and 45 succeed.
    e2e::program_session session(
        "frame_callback_pcd",
        scenario(R"("fps": 10, "results": {"DcGetPtrValue:6020": [0, -9, -9]}, "frames": [)" +
                 frames + R"(], "then": "none")"));
    ASSERT_TRUE(session.wait_for_output(prompt));
    session.send("s\ns\n");
    // Waits for frame 45 although 44 is the one exported. The extra frame with a good cloud would
    // produce a second file if the second 's' were still pending.
    ASSERT_TRUE(session.wait_for_output("depth frame_id:45\n", 20s));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    // Both requests were read while the frames still had no depth.
    const auto first_depth = result.out.find("depth sensor_timestamp");
    ASSERT_EQ(e2e::count_occurrences(result.out.substr(0, first_depth), request_line), 2)
        << "the frames without depth ran out before both keys were read";

    EXPECT_EQ(e2e::count_occurrences(result.out, "get TQ_PTR_XYZ_DATA failed"), 2);
    // The failure message has no newline of its own, so the next frame's first line continues on
    // the same line. The joined text "faileddepth" is therefore expected.
    EXPECT_NE(
        result.out.find("depth frame_id:42\nget TQ_PTR_XYZ_DATA faileddepth sensor_timestamp"),
        std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find("depth frame_id:43\nget TQ_PTR_XYZ_DATA faileddepth sensor_timestamp"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("depth frame_id:44\n" + gbk("点云数据已保存到: ")), std::string::npos)
        << result.out;
    EXPECT_EQ(e2e::count_occurrences(result.out, success_line), 1);
    const std::vector<fs::path> files = pcd_files(session.work_dir());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]), marked_file(44));
    // No fetch for the frames without depth.
    EXPECT_EQ(e2e::count_calls(result.calls, "DcGetPtrValue 77 6020"), 5);
}

// A cloud of the default rig is the scene: a strict reader accepts the file,
// and its points spread across the view and in depth.
TEST(frame_callback_pcd, default_rig_export_is_a_readable_scene) {
    // The empty scenario selects the default rig. Its cloud is far larger than the two-point ones,
    // so the waits here allow 30 seconds.
    e2e::program_session session("frame_callback_pcd", "");
    ASSERT_TRUE(session.wait_for_output(prompt));
    session.send("s\n");
    ASSERT_TRUE(session.wait_for_output(success_line, 30s));
    session.send("q\n");
    const e2e::run_result result = session.finish(30s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    const std::vector<fs::path> files = pcd_files(session.work_dir());
    ASSERT_EQ(files.size(), 1u);
    pcd_cloud cloud;
    ASSERT_EQ(read_pcd_strictly(files[0], cloud), "");
    EXPECT_EQ(cloud.fields, (std::vector<std::string>{"x", "y", "z", "intensity", "time", "index",
                                                      "row", "col"}));
    ASSERT_GT(cloud.points.size(), 100000u);
    // The starting values lie far outside the scene, so the first point replaces them all. The
    // field list checked above is what makes p[0] the x and p[2] the z value.
    double min_x = 1e30, max_x = -1e30, min_z = 1e30, max_z = -1e30;
    for (const auto& p : cloud.points) {
        min_x = std::min(min_x, p[0]);
        max_x = std::max(max_x, p[0]);
        min_z = std::min(min_z, p[2]);
        max_z = std::max(max_z, p[2]);
    }
    EXPECT_LT(min_x, 0);
    EXPECT_GT(max_x, 0);
    // Even a single point at the origin, such as the second one in marked_frame(), would fail this
    // check.
    EXPECT_GT(min_z, 0);
    // The limit grows with the scene instead of being a fixed length: with a farthest point at
    // 4000, the nearest must be closer than 3000.
    EXPECT_GT(max_z - min_z, 0.25 * max_z) << "a floor and a wall lie at different depths";
}

// ---------------------------------------------------------------------------
// A final name that cannot take the file

// The ways the export's final name can refuse the file: a directory already
// has the name, the working directory is read-only, or the file system refuses
// the name (at the rename, as a name too long for it would be refused).
enum class refusal { directory_under_the_name, read_only_directory, name_refused };

// Also supplies the test names in the instantiation below, so each text must be unique and hold
// only letters, digits and underscores.
void PrintTo(refusal r, std::ostream* out) {
    *out << (r == refusal::directory_under_the_name ? "directory_under_the_name"
             : r == refusal::read_only_directory    ? "read_only_directory"
                                                    : "name_refused");
}

class unplaceable_export : public testing::TestWithParam<refusal> {};

// Names in `dir` that an export may have left: files named like an export and
// hidden (temporary) files.
std::vector<std::string> export_leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Directories with an export's name are skipped because the test creates them itself.
        // Hidden entries always count, so a temporary file that was not renamed or removed is
        // found.
        if (name.front() == '.' ||
            (name.rfind("SavePointCloudToPCD_", 0) == 0 && !entry.is_directory())) {
            found.push_back(name);
        }
    }
    return found;
}

// Both lines of a name that cannot take the file, in order, with the file
// name; nothing left behind; the request cleared, so the next 's' (once the
// name can take a file again) writes the file.
TEST_P(unplaceable_export, says_cannot_create_file_leaves_nothing_and_the_next_s_works) {
    // Declared before the session, so it is destroyed after it and the mount object outlives the
    // program that runs in it. It stays empty in the other two cases.
    std::optional<scratch_mount> read_only_disk;
    e2e::run_options options;
    switch (GetParam()) {
        // Nothing to prepare yet: the blocking directories go into the session's working
        // directory, which exists only once the session has been created.
        case refusal::directory_under_the_name:
            break;
        case refusal::read_only_directory:
            read_only_disk.emplace("size=1m");
            // Mounting needs privileges that a test run may not have. The case is then skipped, so
            // a missing right does not look like a failure of the program.
            if (!read_only_disk->mounted()) {
                GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
            }
            ASSERT_TRUE(read_only_disk->make_read_only());
            options.start_in = read_only_disk->path();
            break;
        case refusal::name_refused: {
            // The dynamic loader loads this library ahead of the program's other libraries. The
            // file named in the second variable switches the refusal on and off while the program
            // runs, so no restart is needed between the two requests.
            options.env["LD_PRELOAD"] = REFUSE_PCD_NAME_LIBRARY;
            // Refused while this file stands in the program's directory.
            options.env["REFUSE_PCD_NAME_WHILE"] = "refuse_the_name";
            // An ASan build wants its run time first; the preloaded library
            // stands before it here.
            const char* asan_options = std::getenv("ASAN_OPTIONS");
            // Appends to the options already set instead of replacing them, with a colon as the
            // separator.
            options.env["ASAN_OPTIONS"] = std::string(asan_options == nullptr ? "" : asan_options) +
                                          ":verify_asan_link_order=0";
            break;
        }
    }
    // The same frame repeats, so whenever a request is served the expected file is marked_file(7).
    e2e::program_session session(
        "frame_callback_pcd",
        scenario(R"("fps": 20, "frames": [)" + marked_frame(7) + R"(], "then": "repeat")"),
        options);
    const fs::path start_dir = options.start_in.empty() ? session.work_dir() : options.start_in;
    const fs::path refusal_switch = session.work_dir() / "refuse_the_name";
    if (GetParam() == refusal::directory_under_the_name) {
        // A directory under every name the export may choose in the next minutes.
        const int64_t now = wall_seconds();
        // The program picks the second itself, so a range of names is blocked: 302 directories,
        // from one second before now to 300 after. An export after that range would find a free
        // name and succeed.
        for (int64_t second = now - 1; second <= now + 300; ++second) {
            fs::create_directory(start_dir /
                                 ("SavePointCloudToPCD_" + std::to_string(second) + ".pcd"));
        }
    }
    if (GetParam() == refusal::name_refused) {
        // The temporary stream is closed at the end of the statement, so the file exists before
        // the first 's' is sent.
        std::ofstream(refusal_switch) << "on";
    }
    ASSERT_TRUE(session.wait_for_output(prompt));

    session.send("s\n");
    ASSERT_TRUE(session.wait_for_output(failure_line));
    // Frames keep adding lines while the program runs. All checks on this failure use this one
    // copy, so the offsets found in it stay valid.
    const std::string out = session.output_so_far();
    const auto failed_at = out.find(failure_line);
    const std::string cannot_create = line_before(out, failed_at);
    const std::string expected_start = gbk("无法创建文件: SavePointCloudToPCD_");
    ASSERT_EQ(cannot_create.rfind(expected_start, 0), 0u) << out;
    ASSERT_TRUE(cannot_create.ends_with(".pcd")) << cannot_create;
    // Takes off the known start and the four characters of ".pcd"; what remains must be the digits
    // of the second. The start is measured after gbk(), in the same bytes as the output.
    const std::string digits = cannot_create.substr(
        expected_start.size(), cannot_create.size() - expected_start.size() - 4);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << cannot_create;
    EXPECT_EQ(out.find(success_line), std::string::npos);
    EXPECT_EQ(export_leftovers(start_dir), std::vector<std::string>{});

    // The name takes a file again: the request was used up, and a new one is served.
    switch (GetParam()) {
        case refusal::directory_under_the_name:
            for (const auto& entry : fs::directory_iterator(start_dir)) {
                if (entry.is_directory()) {
                    // fs::remove deletes a directory only when it is empty and throws otherwise,
                    // so anything written inside one of them would end the test here.
                    fs::remove(entry.path());
                }
            }
            break;
        case refusal::read_only_directory:
            ASSERT_TRUE(read_only_disk->make_writable());
            break;
        case refusal::name_refused:
            fs::remove(refusal_switch);
            break;
    }
    session.send("s\n");
    ASSERT_TRUE(session.wait_for_output(success_line));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    // Frames went on arriving after the failure. A request that stayed pending would have been
    // tried again with each one and printed more failure lines.
    EXPECT_EQ(e2e::count_occurrences(result.out, failure_line), 1) << result.out;
    EXPECT_EQ(e2e::count_occurrences(result.out, gbk("无法创建文件: ")), 1) << result.out;
    const std::vector<fs::path> files = pcd_files(start_dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]), marked_file(7));
    // The successful export must clean up as well: the finished file is the only name left, with
    // no hidden file beside it.
    EXPECT_EQ(export_leftovers(start_dir), std::vector<std::string>{files[0].filename().string()});
}

INSTANTIATE_TEST_SUITE_P(frame_callback_pcd, unplaceable_export,
                         testing::Values(refusal::directory_under_the_name,
                                         refusal::read_only_directory, refusal::name_refused),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// ---------------------------------------------------------------------------
// Work mode and the trigger thread

struct work_mode_case {
    const char* name;
    // More members are appended after this text with a leading comma, so it must not be empty and
    // must not end in a comma.
    const char* camera_members;
    bool triggers;
};

void PrintTo(const work_mode_case& c, std::ostream* out) {
    *out << c.name;
}

class work_mode : public testing::TestWithParam<work_mode_case> {};

// Only a work mode of 1 starts the trigger thread; it is joined before the
// teardown, so every trigger comes before the callback is unregistered.
TEST_P(work_mode, starts_the_trigger_thread_only_in_mode_1) {
    e2e::program_session session(
        "frame_callback_pcd",
        scenario(std::string(GetParam().camera_members) + R"(, "frames": [], "then": "none")"));
    ASSERT_TRUE(session.wait_for_output(prompt));
    if (GetParam().triggers) {
        // Waits for the third trigger, which shows that the thread keeps going after the first
        // one, also in the case where every trigger returns -1.
        ASSERT_TRUE(session.wait_for_call("DcSetCmd 77 5008", 10s, 3));
    }
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    // Nothing is printed for the work-mode read or for the triggers.
    EXPECT_EQ(result.out, header_text + "depth_enable:1 amp_enable:1 rgb_enable:1\n" + prompt);

    const std::vector<std::string> calls =
        e2e::calls_without_results(result.calls, "DcGetErrorString");
    // The unregister call marks the start of the teardown. Counting from it to the end of the log
    // shows whether the thread was still triggering by then.
    const auto unregister = std::find(calls.begin(), calls.end(), "DcUnregisterFrameCallback 77");
    ASSERT_NE(unregister, calls.end());
    EXPECT_EQ(std::count(unregister, calls.end(), "DcSetCmd 77 5008"), 0)
        << "a trigger after the teardown began";
    // Compares only whether there was a trigger at all; the number depends on how long the program
    // ran.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DcSetCmd 77 5008") > 0, GetParam().triggers);
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
}

// In the last two cases the setting is 1 but the read itself fails, so the result of the read
// decides and not only the value. Both still exit with 0 and print nothing about it.
INSTANTIATE_TEST_SUITE_P(
    frame_callback_pcd, work_mode,
    testing::ValuesIn(std::vector<work_mode_case>{
        {"mode_1", R"("settings": {"1069": 1})", true},
        {"mode_1_with_failing_triggers",
         R"("settings": {"1069": 1}, "results": {"DcSetCmd:5008": -1})", true},
        {"mode_0", R"("settings": {"1069": 0})", false},
        {"mode_2", R"("settings": {"1069": 2})", false},
        {"read_returns_minus_2",
         R"("settings": {"1069": 1}, "results": {"DcGetIntValue:1069": -2})", false},
        {"read_fails_otherwise",
         R"("settings": {"1069": 1}, "results": {"DcGetIntValue:1069": -3})", false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// 'Q' does not end the program: the 's' after it is still read and served.
TEST(frame_callback_pcd, upper_case_q_does_not_end_the_program) {
    e2e::program_session session("frame_callback_pcd", scenario(R"("frames": [], "then": "none")"));
    ASSERT_TRUE(session.wait_for_output(prompt));
    // Both keys go out together, so the request line can appear only if reading went on past 'Q'.
    session.send("Q\ns\n");
    ASSERT_TRUE(session.wait_for_output(request_line));
    EXPECT_EQ(e2e::count_calls(session.calls_so_far(), "DcUnregisterFrameCallback"), 0);
    // No frame ever arrives, so the request is still pending here; 'q' must end the program with 0
    // all the same.
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
}

// ---------------------------------------------------------------------------
// Failures

struct failure_case {
    const char* name;
    // The inside of the "results" object, without its braces. Empty is allowed and scripts no
    // result.
    const char* results;     // scripted results
    // Inserted as a JSON number that sets the reported count: "0" gives an empty list although the
    // scenario still describes one camera.
    const char* list_count;  // device_list count, or empty
    // Only the end of the output is compared, so a case can start its text at the last line that
    // matters to it.
    std::string expected_tail;
    std::vector<std::string> expected_last_calls;
    // An exit status keeps only the low eight bits, so a return of -1 is seen as 255.
    int exit_code;
};

void PrintTo(const failure_case& c, std::ostream* out) {
    *out << c.name;
}

class failures : public testing::TestWithParam<failure_case> {};

// The text comes from the library's own DcGetErrorString, so the expectation follows its wording
// and only the ending is fixed here.
std::string fatal(int32_t code) {
    return std::string(DcGetErrorString(code)) + ". press any key to exit!\n";
}

std::string warning(int32_t code) {
    return "WARNING " + std::string(DcGetErrorString(code)) + "\n";
}

TEST_P(failures, end_as_the_result_rule_says) {
    const failure_case& c = GetParam();
    std::string top = R"("results": {)" + std::string(c.results) + "}, ";
    if (*c.list_count != '\0') {
        top += R"("device_list": {"count": )" + std::string(c.list_count) + "}, ";
    }
    // 'q' ends the key loop in the cases that get that far, and 'k' is there for a path that waits
    // for any key before it exits.
    const e2e::run_result result = e2e::run_program(
        "frame_callback_pcd", scenario(R"("frames": [], "then": "none")", top), "q\nk\n");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, c.exit_code);
    ASSERT_GE(result.out.size(), c.expected_tail.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - c.expected_tail.size()), c.expected_tail)
        << result.out;
    const std::vector<std::string> calls =
        e2e::calls_without_results(result.calls, "DcGetErrorString");
    // Guards the iterator arithmetic below: with fewer calls than expected, the start of the range
    // would lie before the beginning of the log.
    ASSERT_GE(calls.size(), c.expected_last_calls.size());
    EXPECT_EQ(std::vector<std::string>(
                  calls.end() - static_cast<long>(c.expected_last_calls.size()), calls.end()),
              c.expected_last_calls);
}

// Where a failure strikes decides the closing calls. Before an open the handle is still 0, and an
// empty list or a failed open closes nothing. A failed unregister goes straight to the close
// without a stop. In close_fails only the first close is scripted to fail, and the fatal branch
// then closes a second time. Results 1 and -5 from the stop are only reported, so the program goes
// on and exits with 0.
INSTANTIATE_TEST_SUITE_P(
    frame_callback_pcd, failures,
    testing::ValuesIn(std::vector<failure_case>{
        {"info_output_fails",
         R"("DcSetInfoOutput": -3)",
         "",
         fatal(-3),
         {"DcSetInfoOutput 1 1 \"\" 0", "DcCloseDevice 0"},
         255},
        {"no_camera",
         "",
         "0",
         "call api version: TqCameraApi 4.1.0 (test)\n"
         "not found any device, press any key to exit",
         {"DcGetDeviceList 4"},
         255},
        {"open_fails",
         R"("DcOpenDevice": -6)",
         "",
         "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
         {"DcOpenDevice 0 \"0\""},
         255},
        {"stream_setting_fails",
         R"("DcSetBoolValue:3020": -1)",
         "",
         "firmware_ver:FW-4.1\n" + fatal(-1),
         {"DcSetBoolValue 77 3020 1", "DcCloseDevice 77"},
         255},
        {"unregister_fails",
         R"("DcUnregisterFrameCallback": -1)",
         "",
         prompt + fatal(-1),
         {"DcUnregisterFrameCallback 77", "DcCloseDevice 77"},
         255},
        {"stop_fails",
         R"("DcStopStream": -1)",
         "",
         prompt + fatal(-1),
         {"DcUnregisterFrameCallback 77", "DcStopStream 77", "DcCloseDevice 77"},
         255},
        {"close_fails",
         R"("DcCloseDevice": [-1])",
         "",
         prompt + fatal(-1),
         {"DcStopStream 77", "DcCloseDevice 77", "DcCloseDevice 77"},
         255},
        {"stop_warns",
         R"("DcStopStream": 1)",
         "",
         prompt + warning(1),
         {"DcUnregisterFrameCallback 77", "DcStopStream 77", "DcCloseDevice 77"},
         0},
        {"stop_reconnecting",
         R"("DcStopStream": -5)",
         "",
         prompt + "device reconnecting\n",
         {"DcUnregisterFrameCallback 77", "DcStopStream 77", "DcCloseDevice 77"},
         0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
