#include "library.h"

#include "replay_cameras.h"
#include "session.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vcam {

library_options environment_options() {
    library_options options;
    if (const char* path = std::getenv("VCAM_SCENARIO")) {
        options.scenario_path = path;
    }
    if (const char* path = std::getenv("VCAM_CALL_LOG")) {
        options.call_log_path = path;
    }
    if (const char* path = std::getenv("VCAM_REPLAY")) {
        options.replay_path = path;
    }
    if (!options.replay_path.empty() || !options.scenario_path.empty()) {
        const replay_options replay = replay_environment();
        options.replay_rate = replay.rate;
        options.replay_loop = replay.loop;
    }
    const char* strict = std::getenv("VCAM_STRICT");
    options.strict = strict != nullptr && std::strcmp(strict, "1") == 0;
    return options;
}

library::library(const library_options& options) : strict_(options.strict) {
    std::string error;
    if (!log_.open(options.call_log_path, error)) {
        report(error);
    }
    if (options.scenario_json.has_value()) {
        std::string reason;
        if (!parse_scenario(*options.scenario_json, scenario_, reason)) {
            failed_ = true;
            error = "bad scenario: " + reason;
        }
    } else if (!options.scenario_path.empty()) {
        failed_ = !load_scenario_file(options.scenario_path, scenario_, error);
    } else {
        scenario_ = default_scenario();
    }
    if (!failed_ && (!options.replay_path.empty() || scenario_.replay.has_value())) {
        failed_ = !use_replay(options, error);
    }
    if (failed_) {
        report(error + "; every call fails with TQ_E_FAILED (-1)");
        scenario_ = scenario{};
        return;
    }
    for (camera_script& script : scenario_.cameras) {
        cameras_.push_back(std::make_shared<camera>(std::move(script), strict_));
        device_list_.push_back(cameras_.back()->device_info());
    }
    scenario_.cameras.clear();
    // A program reads as many records as the list counts, so a scripted count
    // above the cameras gets zero-filled records (handle 0, empty texts) behind
    // them; the scenario bounds the count. The list pointer is valid even when
    // no camera is listed.
    const int32_t count = device_count();
    if (count > 0 && static_cast<std::size_t>(count) > device_list_.size()) {
        device_list_.resize(static_cast<std::size_t>(count), TqDeviceInfo{});
    }
    device_list_.reserve(1);
}

bool library::use_replay(const library_options& options, std::string& error) {
    replay_options replay;
    replay.rate = options.replay_rate;
    replay.loop = options.replay_loop;
    if (!options.replay_path.empty()) {
        replay.path = options.replay_path;
    } else {
        // A relative path in a scenario file is relative to the file's folder.
        replay.path = *scenario_.replay;
        const std::size_t slash = options.scenario_path.rfind('/');
        if (!replay.path.empty() && replay.path.front() != '/' && slash != std::string::npos) {
            replay.path = options.scenario_path.substr(0, slash + 1) + replay.path;
        }
    }
    std::vector<camera_script> recorded;
    if (!load_replay(replay, recorded, error)) {
        return false;
    }
    // The scenario's cameras, by list position, layer their faults over the
    // recorded ones: scripted results, frames and connection events.
    for (std::size_t i = 0; i < recorded.size() && i < scenario_.cameras.size(); ++i) {
        camera_script& faults = scenario_.cameras[i];
        recorded[i].results = std::move(faults.results);
        recorded[i].frames = std::move(faults.frames);
        recorded[i].then = faults.then;
        recorded[i].events = std::move(faults.events);
        recorded[i].log_archive_result = faults.log_archive_result;
        recorded[i].log_archive_text = std::move(faults.log_archive_text);
        recorded[i].obstacle_io = faults.obstacle_io;
    }
    scenario_.cameras = std::move(recorded);
    return true;
}

const char* library::api_version() const {
    return scenario_.api_version.c_str();
}

std::shared_ptr<camera> library::find(uint64_t handle) const {
    for (const auto& cam : cameras_) {
        if (cam->handle() == handle) {
            return cam;
        }
    }
    return nullptr;
}

std::shared_ptr<camera> library::find_for_open(int32_t mode, const char* param,
                                               int32_t& error) const {
    error = TQ_E_INVALID_PARAMETER;
    if (param == nullptr) {
        return nullptr;
    }
    if (mode == TQ_OPEN_MODE_INDEX) {
        // The text is the camera's place in the list: "0" is the first.
        char* end = nullptr;
        const long index = std::strtol(param, &end, 10);
        if (*param == '\0' || *end != '\0' || index < 0) {
            return nullptr;
        }
        if (static_cast<std::size_t>(index) >= cameras_.size()) {
            error = TQ_E_DEVICE_NOT_FOUND;
            return nullptr;
        }
        return cameras_[static_cast<std::size_t>(index)];
    }
    if (mode == TQ_OPEN_MODE_IP) {
        // The IP is matched as the list shows it: within the field's 32 bytes on
        // both sides, so a text that fills the field (listed without a NUL) is
        // found by the 32 bytes a program copies from the list.
        for (const auto& cam : cameras_) {
            const TqDeviceInfo listed = cam->device_info();
            if (std::strncmp(listed.ip, param, sizeof listed.ip) == 0) {
                return cam;
            }
        }
        error = TQ_E_DEVICE_NOT_FOUND;
    }
    return nullptr;
}

int32_t library::device_count() const {
    return scenario_.device_list_count.value_or(static_cast<int32_t>(cameras_.size()));
}

scripted_result library::scripted(const camera* cam, std::string_view operation,
                                  std::string_view item) {
    result_script* own = cam != nullptr ? cam->script().results.get() : nullptr;
    result_script* top = scenario_.results.get();
    const bool own_empty = own == nullptr || own->empty();
    if (own_empty && (top == nullptr || top->empty())) {
        return {};
    }
    auto take = [&](std::string_view key) -> scripted_result {
        if (!own_empty) {
            if (auto v = own->take(key)) {
                return {true, *v};
            }
        }
        if (top != nullptr) {
            if (auto v = top->take(key)) {
                return {true, *v};
            }
        }
        return {};
    };
    if (!item.empty()) {
        std::string key(operation);
        key += ':';
        key += item;
        if (scripted_result r = take(key); r.present) {
            return r;
        }
    }
    return take(operation);
}

void library::close_all() {
    for (const auto& cam : cameras_) {
        cam->close();
    }
}

void library::abandon_all() {
    for (const auto& cam : cameras_) {
        if (std::shared_ptr<session> s = cam->abandon()) {
            s->abandon();
        }
    }
}

namespace {

struct global_state {
    std::mutex mutex;
    std::shared_ptr<library> lib;
    bool exit_hook = false;
};

// Never destroyed: threads the program left running may still call in at exit.
global_state& globals() {
    static global_state* state = new global_state;
    return *state;
}

// At process exit the cameras' threads are told to stop and let go, so a
// camera left open neither blocks the exit nor calls back into a program
// whose objects are being destroyed.
void at_exit() {
    std::shared_ptr<library> lib;
    {
        std::lock_guard lock(globals().mutex);
        lib = globals().lib;
    }
    if (lib != nullptr) {
        lib->abandon_all();
    }
}

void install_exit_hook(global_state& g) {
    if (!g.exit_hook) {
        g.exit_hook = true;
        std::atexit(at_exit);
    }
}

}  // namespace

std::shared_ptr<library> current() {
    global_state& g = globals();
    std::lock_guard lock(g.mutex);
    if (g.lib == nullptr) {
        g.lib = std::make_shared<library>(environment_options());
        install_exit_hook(g);
    }
    return g.lib;
}

void restart(const library_options& options) {
    global_state& g = globals();
    auto fresh = std::make_shared<library>(options);
    std::shared_ptr<library> old;
    {
        std::lock_guard lock(g.mutex);
        old = std::move(g.lib);
        g.lib = std::move(fresh);
        install_exit_hook(g);
    }
    if (old != nullptr) {
        old->close_all();
    }
}

}  // namespace vcam
