// Shared pieces of the virtual camera's unit tests: a fixture that starts the
// library with a scenario text, temporary files, and a recorder that lets a
// test wait for callback events on a condition with a generous deadline.
#pragma once

#include "library.h"

#include <TqCameraApi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vcam_test {

// Safety net for waits on callback events; a passing test never gets near it.
constexpr std::chrono::seconds deadline{20};

// A directory of its own under the system's temporary directory, removed at the end.
class temp_dir {
  public:
    temp_dir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vcam_test_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Events recorded from library threads; tests wait for a count of them.
template <typename Event>
class recorder {
  public:
    // Notifies under the lock: a waiter that sees its count may destroy the
    // recorder at once (a camera closed from its own callback thread is
    // still inside add() then), so add() must not touch it after unlocking.
    void add(const Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }
    // True when at least `count` events arrived before the deadline.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
    }
    template <typename Pred>
    bool wait_until_seen(Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (const Event& e : events_) {
                if (pred(e)) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Starts the library afresh for each test and closes every camera after it.
class library_test : public ::testing::Test {
  protected:
    void TearDown() override { vcam::restart(vcam::library_options{}); }

    // `json` empty: the default rig.
    void start(const std::string& json, bool strict = false, const std::string& call_log = "") {
        vcam::library_options options;
        if (!json.empty()) {
            options.scenario_json = json;
        }
        options.strict = strict;
        options.call_log_path = call_log;
        vcam::restart(options);
    }

    // Opens the camera at list position `index`; 0 on failure.
    uint64_t open(int index = 0) {
        uint64_t handle = 0;
        TqDeviceInfo info{};
        const int32_t r =
            DcOpenDevice(TQ_OPEN_MODE_INDEX, std::to_string(index).c_str(), &handle, &info);
        EXPECT_EQ(r, TQ_SUCCESS);
        return handle;
    }

    TqFrameData* frame(uint64_t handle) {
        void* p = nullptr;
        EXPECT_EQ(DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &p), TQ_SUCCESS);
        return static_cast<TqFrameData*>(p);
    }
};

}  // namespace vcam_test
