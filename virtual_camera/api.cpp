// The exported C functions: each finds the library state, applies the scripted
// result rule, does the work through the camera or its session, and writes its
// call-log line.
#include "library.h"
#include "session.h"

#include <TqCameraApi.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace vcam {
namespace {

// The decimal text of an identifier, for result keys such as "DcSetCmd:5001".
struct id_text {
    // The longest int64_t text, "-9223372036854775808", has 20 characters, so to_chars always fits
    // in the 24-byte buffer and its error code needs no check. No terminating null is written; the
    // length comes from the end pointer.
    explicit id_text(int64_t id) {
        auto end = std::to_chars(buffer, buffer + sizeof buffer, id).ptr;
        view = std::string_view(buffer, static_cast<std::size_t>(end - buffer));
    }
    // view points into this array, so an id_text must outlive the use of its view, and the view of
    // a copy would still point into the original. The exported functions hold it as a local until
    // they return.
    char buffer[24];
    std::string_view view;
};

// make_line is a callable, so the text is built only when the log is open. It must return a
// log_line by value: the builder methods return references into a temporary, and the callers'
// lambdas, with their deduced return type, copy the line out before that temporary dies. Callers
// run this after the work, because the line ends with the result.
template <typename MakeLine>
void log_call(library& lib, MakeLine make_line, int32_t result) {
    if (lib.log().enabled()) {
        lib.log().write(make_line().with_result(result));
    }
}

// A library-wide call: scripted results of the top level only.
template <typename Body>
int32_t library_call(library& lib, std::string_view operation, Body body) {
    // A failed library answers before the scripted results are looked up, so a script cannot hide
    // the failure.
    if (lib.failed()) {
        return TQ_E_FAILED;
    }
    const scripted_result s = lib.scripted(nullptr, operation, {});
    // A scripted result that does not perform stands in for the body: nothing is done, no argument
    // is checked and no output pointer is written.
    if (s.present && !s.performs()) {
        return s.value;
    }
    const int32_t result = body();
    // With a performing scripted result the body has run and its effects stay, but the caller gets
    // the scripted value. If the body returns TQ_SUCCESS and the script says TQ_E_TIMEOUT, the
    // call returns TQ_E_TIMEOUT.
    return s.present ? s.value : result;
}

// Tells camera_call when the body may run: open_camera requires a current session, listed_camera
// only a camera that the handle finds.
enum class needs { open_camera, listed_camera };

// A call on one camera. `body` gets the camera and its session (null only
// with needs::listed_camera when the camera is not open).
template <typename Body>
int32_t camera_call(library& lib, std::string_view operation, uint64_t handle,
                    std::string_view item, Body body, needs need = needs::open_camera) {
    if (lib.failed()) {
        return TQ_E_FAILED;
    }
    // The shared pointers to the camera and its session are held until the body has returned, so
    // neither object is destroyed under it if another thread closes the camera meanwhile.
    const std::shared_ptr<camera> cam = lib.find(handle);
    // This comes before the handle is judged and gets a null camera for an unknown handle, so a
    // scripted result can answer even when the handle matches nothing.
    const scripted_result s = lib.scripted(cam.get(), operation, item);
    if (s.present && !s.performs()) {
        return s.value;
    }
    // This value stays when the body is not run: the handle finds no camera, or the camera has no
    // session and the call needs one.
    int32_t result = TQ_E_INVALID_HANDLE;
    if (cam != nullptr) {
        const std::shared_ptr<session> sess = cam->current_session();
        if (sess != nullptr || need == needs::listed_camera) {
            result = body(*cam, sess.get());
        } else if (lib.strict() && cam->closed_after_open()) {
            // The strict message goes to standard error, not to the call log, and does not change
            // the result: the call still ends with TQ_E_INVALID_HANDLE unless a scripted value
            // replaces it.
            report("strict: " + std::string(operation) + " on camera " + std::to_string(handle) +
                   " after DcCloseDevice");
        }
    }
    // A performing scripted value also replaces TQ_E_INVALID_HANDLE, so the caller may see success
    // although no body ran.
    return s.present ? s.value : result;
}

// The texts are string literals, so the pointers stay valid for the life of the library and
// callers must not free them. Null means the code has no text here, and DcGetErrorString then
// formats one with the number.
const char* error_text(int32_t code) {
    switch (code) {
        case TQ_SUCCESS:
            return "success";
        case TQ_W_VALUE_ADJUSTED:
            return "warning: the value was adjusted to the item's range; read it back to see the "
                   "value in use";
        case TQ_W_NOT_APPLIED:
            return "warning: the setting was accepted and takes effect at the next stream start; "
                   "stop and start the stream to apply it";
        case TQ_E_FAILED:
            return "the operation failed; check the camera's connection and the library log, then "
                   "try again";
        case TQ_E_NOT_SUPPORTED:
            return "the camera does not support this item or command; check the identifier and "
                   "the camera's firmware";
        case TQ_E_INVALID_PARAMETER:
            return "invalid parameter: an argument is null or out of range; check the call's "
                   "arguments";
        case TQ_E_INVALID_HANDLE:
            return "invalid handle: no open camera has this handle; open the camera with "
                   "DcOpenDevice and use the handle it returned";
        case TQ_E_RECONNECTING:
            return "the camera's connection is being re-established; wait a moment and try again";
        case TQ_E_DEVICE_NOT_FOUND:
            return "device not found: no camera answers at this address; check the IP address, "
                   "the cable and the camera's power";
        case TQ_E_STREAM_NOT_STARTED:
            return "the stream is not started; call DcStartStream first";
        case TQ_E_TIMEOUT:
            return "timeout: no frame arrived in time; check the work mode, the trigger and the "
                   "enabled streams";
        case TQ_E_NO_DATA:
            return "no data: the item holds no data for the current frame; fetch a frame first "
                   "and check that its stream is enabled";
        case TQ_E_FILE_IO:
            return "the file could not be written; check that the directory exists, is writable "
                   "and has free space";
        case TQ_E_BUSY:
            return "the camera is busy: it is already open or used by another operation; close "
                   "it there first";
        case TQ_E_FRAME_ID_NOT_MATCH:
            return "the streams of the frame do not share one frame id; the frame is still usable";
        case TQ_E_MULTI_MACHINE_SIGNAL:
            return "interference from another camera was detected; the frame is still usable; "
                   "give the cameras different frequencies or trigger them in turn";
        default:
            return nullptr;
    }
}

}  // namespace
}  // namespace vcam

using vcam::camera;
using vcam::camera_call;
using vcam::id_text;
using vcam::library_call;
using vcam::log_call;
using vcam::log_line;
using vcam::needs;
using vcam::session;

extern "C" {

// The body does nothing but succeed; the four arguments only reach the call log. A null path is
// logged as null, without quotes.
TQ_API int32_t DcSetInfoOutput(int32_t level, bool enable, const char* path, int32_t mode) {
    auto lib = vcam::current();
    const int32_t r = library_call(*lib, "DcSetInfoOutput", []() -> int32_t { return TQ_SUCCESS; });
    log_call(
        *lib,
        [&] {
            return log_line("DcSetInfoOutput")
                .number(level)
                .boolean(enable)
                .text(path)
                .number(mode);
        },
        r);
    return r;
}

// This bypasses library_call: it answers even when the library has failed, takes no scripted
// result, and its log line has no " -> result" part because it returns no code.
TQ_API const char* DcGetApiVersion(void) {
    auto lib = vcam::current();
    if (lib->log().enabled()) {
        lib->log().write("DcGetApiVersion");
    }
    return lib->api_version();
}

// Like DcGetApiVersion, this works on a failed library and takes no scripted result, so a caller
// can still get the text for TQ_E_FAILED. The code is logged as an argument, not as a result.
TQ_API const char* DcGetErrorString(int32_t code) {
    auto lib = vcam::current();
    if (lib->log().enabled()) {
        lib->log().write(log_line("DcGetErrorString").number(code).str());
    }
    if (const char* text = vcam::error_text(code)) {
        return text;
    }
    // Each thread has its own buffer, valid until its next call.
    thread_local char unknown[48];
    // The longest text, "unknown error code -2147483648", takes 30 characters and a terminating
    // null, so it fits in the 48 bytes without being cut.
    std::snprintf(unknown, sizeof unknown, "unknown error code %d", static_cast<int>(code));
    return unknown;
}

TQ_API int32_t DcGetDeviceList(TqDeviceInfo** list, int32_t* count, int32_t flags) {
    auto lib = vcam::current();
    const int32_t r = library_call(*lib, "DcGetDeviceList", [&]() -> int32_t {
        // The pointers are checked inside the body, so a failed library or a non-performing
        // scripted result is returned first. If either pointer is null, neither output is written.
        if (list == nullptr || count == nullptr) {
            return TQ_E_INVALID_PARAMETER;
        }
        *list = lib->device_list();
        *count = lib->device_count();
        return TQ_SUCCESS;
    });
    // flags has no effect on the list; it is only logged.
    log_call(
        *lib, [&] { return log_line("DcGetDeviceList").number(flags); }, r);
    return r;
}

// The camera is found by mode and parameter, as the caller has no handle yet, so camera_call
// cannot be used. The same order is kept by hand: failed library, then scripted result, then the
// work.
TQ_API int32_t DcOpenDevice(int32_t mode, const char* param, uint64_t* handle, TqDeviceInfo* info) {
    auto lib = vcam::current();
    int32_t r = TQ_E_FAILED;
    if (!lib->failed()) {
        // The code for a failed lookup starts as device not found and is handed to find_for_open
        // together with the search arguments; it is used below only when no camera comes back.
        int32_t not_found = TQ_E_DEVICE_NOT_FOUND;
        const std::shared_ptr<camera> cam = lib->find_for_open(mode, param, not_found);
        // When no camera matched, the lookup gets a null camera, so a script can still set the
        // result of an open that finds nothing.
        const vcam::scripted_result s = lib->scripted(cam.get(), "DcOpenDevice", {});
        if (s.present && !s.performs()) {
            r = s.value;
        } else {
            // A null handle is refused before open() is called; otherwise the camera would be open
            // with no way for the caller to learn its handle. This test also comes before the
            // lookup result, so a null handle with an unknown camera gives TQ_E_INVALID_PARAMETER.
            if (handle == nullptr) {
                r = TQ_E_INVALID_PARAMETER;
            } else if (cam == nullptr) {
                r = not_found;
            } else {
                r = cam->open();
                // The outputs are written only when open() returns exactly TQ_SUCCESS; with
                // another code the caller's variables keep their old values. info is optional and
                // may be null.
                if (r == TQ_SUCCESS) {
                    *handle = cam->handle();
                    if (info != nullptr) {
                        *info = cam->device_info();
                    }
                }
            }
            // The scripted value is applied after the outputs are written. With a performing
            // script that returns an error, the camera can be open and *handle filled although the
            // caller sees a failure.
            r = s.present ? s.value : r;
        }
    }
    // The handle given out is not in this line; it shows only the search arguments and the result.
    log_call(
        *lib, [&] { return log_line("DcOpenDevice").number(mode).text(param); }, r);
    return r;
}

TQ_API int32_t DcCloseDevice(uint64_t handle) {
    auto lib = vcam::current();
    // A camera without a session gives TQ_E_INVALID_HANDLE and close() is not reached. camera_call
    // keeps its own reference to the session, so the session object outlives close() even if the
    // camera drops it there.
    const int32_t r = camera_call(*lib, "DcCloseDevice", handle, {},
                                  [](camera& cam, session*) { return cam.close(); });
    log_call(
        *lib, [&] { return log_line("DcCloseDevice").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcStartStream(uint64_t handle) {
    auto lib = vcam::current();
    // The session pointer is used unchecked because camera_call runs this body only for an open
    // camera.
    const int32_t r = camera_call(*lib, "DcStartStream", handle, {},
                                  [](camera&, session* s) { return s->start_stream(); });
    log_call(
        *lib, [&] { return log_line("DcStartStream").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcStopStream(uint64_t handle) {
    auto lib = vcam::current();
    // A stop on a camera that is not open does not reach the session; it returns
    // TQ_E_INVALID_HANDLE, as a start does.
    const int32_t r = camera_call(*lib, "DcStopStream", handle, {},
                                  [](camera&, session* s) { return s->stop_stream(); });
    log_call(
        *lib, [&] { return log_line("DcStopStream").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcGetBoolValue(uint64_t handle, int32_t id, bool* value) {
    auto lib = vcam::current();
    // The id becomes the item for the scripted lookup, so a script can target one item of this
    // function and leave the others alone. The other value functions build their key in the same
    // way.
    const id_text item(id);
    const int32_t r = camera_call(*lib, "DcGetBoolValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.get_bool(id, value); });
    // The line names the handle and the item but not the value read, which the getters here leave
    // out.
    log_call(
        *lib, [&] { return log_line("DcGetBoolValue").unsigned_number(handle).number(id); }, r);
    return r;
}

TQ_API int32_t DcSetBoolValue(uint64_t handle, int32_t id, bool value) {
    auto lib = vcam::current();
    const id_text item(id);
    // Unlike the getters, the setters also log the value they were given, here as 1 or 0. It is
    // logged even if the camera refused it.
    const int32_t r = camera_call(*lib, "DcSetBoolValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.set_bool(id, value); });
    log_call(
        *lib,
        [&] {
            return log_line("DcSetBoolValue").unsigned_number(handle).number(id).boolean(value);
        },
        r);
    return r;
}

TQ_API int32_t DcGetIntValue(uint64_t handle, int32_t id, TqIntValue* value) {
    auto lib = vcam::current();
    const id_text item(id);
    // The camera gets the caller's pointer as it came. A non-performing scripted result skips this
    // body, so the structure is then left unwritten whatever code is returned.
    const int32_t r = camera_call(*lib, "DcGetIntValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.get_int(id, value); });
    log_call(
        *lib, [&] { return log_line("DcGetIntValue").unsigned_number(handle).number(id); }, r);
    return r;
}

TQ_API int32_t DcSetIntValue(uint64_t handle, int32_t id, int32_t value) {
    auto lib = vcam::current();
    const id_text item(id);
    // The id is not checked here; the camera's return code is passed on, including a warning such
    // as TQ_W_VALUE_ADJUSTED. The log then shows the value asked for, not the one in use.
    const int32_t r = camera_call(*lib, "DcSetIntValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.set_int(id, value); });
    log_call(
        *lib,
        [&] { return log_line("DcSetIntValue").unsigned_number(handle).number(id).number(value); },
        r);
    return r;
}

TQ_API int32_t DcGetFloatValue(uint64_t handle, int32_t id, TqFloatValue* value) {
    auto lib = vcam::current();
    const id_text item(id);
    // Works like DcGetIntValue but fills a TqFloatValue; the result code alone tells the caller
    // whether the structure was filled.
    const int32_t r = camera_call(*lib, "DcGetFloatValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.get_float(id, value); });
    log_call(
        *lib, [&] { return log_line("DcGetFloatValue").unsigned_number(handle).number(id); }, r);
    return r;
}

TQ_API int32_t DcGetStringValue(uint64_t handle, int32_t id, char** value) {
    auto lib = vcam::current();
    const id_text item(id);
    // The text is handed back through the caller's char pointer; the log line does not show it, so
    // it needs no check for null before logging.
    const int32_t r = camera_call(*lib, "DcGetStringValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.get_string(id, value); });
    log_call(
        *lib, [&] { return log_line("DcGetStringValue").unsigned_number(handle).number(id); }, r);
    return r;
}

TQ_API int32_t DcSetStringValue(uint64_t handle, int32_t id, const char* value) {
    auto lib = vcam::current();
    const id_text item(id);
    const int32_t r = camera_call(*lib, "DcSetStringValue", handle, item.view,
                                  [&](camera& cam, session*) { return cam.set_string(id, value); });
    // The caller's text is read again here, after the set, so it must stay valid until the
    // function returns. A null value is logged as null, while an empty text is logged as "".
    log_call(
        *lib,
        [&] { return log_line("DcSetStringValue").unsigned_number(handle).number(id).text(value); },
        r);
    return r;
}

TQ_API int32_t DcGetPtrValue(uint64_t handle, int32_t id, void** value) {
    auto lib = vcam::current();
    const id_text item(id);
    // Pointer items are answered by the session, not by the camera as the other getters are, so
    // what is returned belongs to the current opening of the camera.
    const int32_t r =
        camera_call(*lib, "DcGetPtrValue", handle, item.view,
                    [&](camera&, session* s) -> int32_t { return s->get_ptr(id, value); });
    log_call(
        *lib, [&] { return log_line("DcGetPtrValue").unsigned_number(handle).number(id); }, r);
    return r;
}

TQ_API int32_t DcSetCmd(uint64_t handle, int32_t command) {
    auto lib = vcam::current();
    const id_text item(command);
    const int32_t r =
        camera_call(*lib, "DcSetCmd", handle, item.view, [&](camera&, session* s) -> int32_t {
            // Only these two commands lead to work in the session; the rest end in one of the two
            // error codes below.
            if (command == TQ_CMD_GET_NEW_FRAME) {
                return s->get_new_frame();
            }
            if (command == TQ_CMD_SOFT_TRIGGER) {
                return s->soft_trigger();
            }
            // Integer division sorts the remaining codes: 5000 to 5999 give 5 and count as
            // commands the camera does not support, anything else is a bad argument. So 5999
            // returns TQ_E_NOT_SUPPORTED, while 4999 (4) and -5001 (-5) return
            // TQ_E_INVALID_PARAMETER.
            return command / 1000 == 5 ? TQ_E_NOT_SUPPORTED : TQ_E_INVALID_PARAMETER;
        });
    log_call(
        *lib, [&] { return log_line("DcSetCmd").unsigned_number(handle).number(command); }, r);
    return r;
}

TQ_API int32_t DcSpecialControl(uint64_t handle, const char* command, void* argument) {
    auto lib = vcam::current();
    // The log shows the argument as it was on entry.
    const bool has_argument = argument != nullptr;
    // The value is saved before the call because special_control gets the same pointer and may
    // write through it. A non-null argument must point to a readable int32_t whatever the command,
    // as it is read before the handle or the command is looked at.
    const int32_t argument_on_entry = has_argument ? *static_cast<int32_t*>(argument) : 0;
    // The privilege is set on a listed camera before it is opened.
    const bool privilege = command != nullptr && std::strcmp(command, "TqSetPrivilege") == 0;
    // A null command becomes an empty item for the scripted lookup, since a string_view must not
    // be built from a null pointer. The camera still gets the original null. Only the privilege
    // command may reach a camera without a session, and the body therefore ignores the session.
    const int32_t r = camera_call(
        *lib, "DcSpecialControl", handle, command != nullptr ? command : "",
        [&](camera& cam, session*) { return cam.special_control(command, argument); },
        privilege ? needs::listed_camera : needs::open_camera);
    log_call(
        *lib,
        [&] {
            log_line line("DcSpecialControl");
            line.unsigned_number(handle).text(command);
            // Both branches give a reference to the local line, and the lambda returns a copy of
            // it, so nothing refers to the local afterwards. A null argument is logged as the bare
            // word null, which keeps it apart from a zero.
            return has_argument ? line.number(argument_on_entry) : line.raw("null");
        },
        r);
    return r;
}

TQ_API int32_t DcSaveXYZ(uint64_t handle, const char* file_name) {
    auto lib = vcam::current();
    // The file name is passed to the session unchecked. It is not part of the scripted key, so a
    // script for this call applies whatever the name is.
    const int32_t r =
        camera_call(*lib, "DcSaveXYZ", handle, {},
                    [&](camera&, session* s) -> int32_t { return s->save_xyz(file_name); });
    log_call(
        *lib, [&] { return log_line("DcSaveXYZ").unsigned_number(handle).text(file_name); }, r);
    return r;
}

TQ_API int32_t DcRegisterFrameCallback(uint64_t handle, TqFrameCallback callback, void* user) {
    auto lib = vcam::current();
    // The user pointer is handed to the session with the callback and is not looked at here.
    // Registration needs an open camera, so it must come after DcOpenDevice.
    const int32_t r = camera_call(
        *lib, "DcRegisterFrameCallback", handle, {},
        [&](camera&, session* s) -> int32_t { return s->register_frame_callback(callback, user); });
    // The callback and user pointers are left out of the line, so the log does not tell which
    // function was registered.
    log_call(
        *lib, [&] { return log_line("DcRegisterFrameCallback").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcUnregisterFrameCallback(uint64_t handle) {
    auto lib = vcam::current();
    // Takes no callback argument, so the session alone decides what is removed. After the camera
    // is closed there is no session to ask, and the result is TQ_E_INVALID_HANDLE.
    const int32_t r =
        camera_call(*lib, "DcUnregisterFrameCallback", handle, {},
                    [](camera&, session* s) { return s->unregister_frame_callback(); });
    log_call(
        *lib, [&] { return log_line("DcUnregisterFrameCallback").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcRegisterCameraStatusCallback(uint64_t handle, TqCameraStatusCallback callback,
                                              void* user) {
    auto lib = vcam::current();
    // The status callback goes through its own session method, apart from the frame callback, and
    // needs an open camera in the same way.
    const int32_t r = camera_call(*lib, "DcRegisterCameraStatusCallback", handle, {},
                                  [&](camera&, session* s) -> int32_t {
                                      return s->register_status_callback(callback, user);
                                  });
    log_call(
        *lib, [&] { return log_line("DcRegisterCameraStatusCallback").unsigned_number(handle); },
        r);
    return r;
}

TQ_API int32_t DcUnregisterCameraStatusCallback(uint64_t handle) {
    auto lib = vcam::current();
    // Removes only through the status method; the frame and IMU callbacks have unregister calls of
    // their own.
    const int32_t r =
        camera_call(*lib, "DcUnregisterCameraStatusCallback", handle, {},
                    [](camera&, session* s) { return s->unregister_status_callback(); });
    log_call(
        *lib, [&] { return log_line("DcUnregisterCameraStatusCallback").unsigned_number(handle); },
        r);
    return r;
}

TQ_API int32_t DcRegisterImuDataCallback(uint64_t handle, TqImuDataCallback callback, void* user) {
    auto lib = vcam::current();
    // A scripted non-performing result leaves the callback unregistered even if the scripted code
    // is success.
    const int32_t r = camera_call(
        *lib, "DcRegisterImuDataCallback", handle, {},
        [&](camera&, session* s) -> int32_t { return s->register_imu_callback(callback, user); });
    log_call(
        *lib, [&] { return log_line("DcRegisterImuDataCallback").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcUnregisterImuDataCallback(uint64_t handle) {
    auto lib = vcam::current();
    // The same scripted rule holds here: without performing, the session is not told and keeps the
    // callback it has.
    const int32_t r = camera_call(*lib, "DcUnregisterImuDataCallback", handle, {},
                                  [](camera&, session* s) { return s->unregister_imu_callback(); });
    log_call(
        *lib, [&] { return log_line("DcUnregisterImuDataCallback").unsigned_number(handle); }, r);
    return r;
}

TQ_API int32_t DcSetGpuEnable(bool enable) {
    auto lib = vcam::current();
    // The switch changes no state here: the body just succeeds, and enable is only logged, as 1 or
    // 0.
    const int32_t r = library_call(*lib, "DcSetGpuEnable", []() -> int32_t { return TQ_SUCCESS; });
    log_call(
        *lib, [&] { return log_line("DcSetGpuEnable").boolean(enable); }, r);
    return r;
}

TQ_API int32_t DcSetPtpEnable(bool enable) {
    auto lib = vcam::current();
    // As with DcSetGpuEnable, the call concerns the whole library, takes no handle, and can fail
    // only through a failed library or a scripted value.
    const int32_t r = library_call(*lib, "DcSetPtpEnable", []() -> int32_t { return TQ_SUCCESS; });
    log_call(
        *lib, [&] { return log_line("DcSetPtpEnable").boolean(enable); }, r);
    return r;
}

TQ_API int32_t DcSetJpegDecodeMethod(int32_t method) {
    auto lib = vcam::current();
    // Zero and positive methods are accepted without an upper limit and are not stored; only a
    // negative one is refused.
    const int32_t r = library_call(*lib, "DcSetJpegDecodeMethod", [&]() -> int32_t {
        return method < 0 ? TQ_E_INVALID_PARAMETER : TQ_SUCCESS;
    });
    log_call(
        *lib, [&] { return log_line("DcSetJpegDecodeMethod").number(method); }, r);
    return r;
}

TQ_API int32_t DcSetParallelThread(int32_t threads) {
    auto lib = vcam::current();
    // Zero passes as well: the test refuses -1 but accepts 0 and 1. The number is not kept.
    const int32_t r = library_call(*lib, "DcSetParallelThread", [&]() -> int32_t {
        return threads < 0 ? TQ_E_INVALID_PARAMETER : TQ_SUCCESS;
    });
    log_call(
        *lib, [&] { return log_line("DcSetParallelThread").number(threads); }, r);
    return r;
}

TQ_API int32_t DcSetMaxLogFile(int32_t files) {
    auto lib = vcam::current();
    // The count is only checked for its sign and has no effect on the call log written by this
    // library.
    const int32_t r = library_call(*lib, "DcSetMaxLogFile", [&]() -> int32_t {
        return files < 0 ? TQ_E_INVALID_PARAMETER : TQ_SUCCESS;
    });
    log_call(
        *lib, [&] { return log_line("DcSetMaxLogFile").number(files); }, r);
    return r;
}

TQ_API int32_t DcSetMaxLogFileSize(int32_t bytes) {
    auto lib = vcam::current();
    // The size is checked in the same way and does not limit the call log either. A performing
    // scripted value overrides the refusal of a negative size.
    const int32_t r = library_call(*lib, "DcSetMaxLogFileSize", [&]() -> int32_t {
        return bytes < 0 ? TQ_E_INVALID_PARAMETER : TQ_SUCCESS;
    });
    log_call(
        *lib, [&] { return log_line("DcSetMaxLogFileSize").number(bytes); }, r);
    return r;
}

}  // extern "C"
