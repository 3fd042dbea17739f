// errors: the classes live in tqcamera/_errors.py (Python keeps their
// attributes and messages readable); this file raises and warns with them.
#include "errors.h"

#include <TqCameraApi.h>

#include <cstring>

namespace tqcamera {

namespace {

// Set once at import, under the GIL, and kept for the life of the process.
PyObject* error_class = nullptr;
PyObject* warning_class = nullptr;
PyObject* report_hook = nullptr;

py::str decode(const char* text) {
    if (text == nullptr) {
        return py::str("");
    }
    PyObject* s =
        PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "backslashreplace");
    if (s == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(s);
}

void warn(py::object warning) {
    // stacklevel 2: the line of the user's code that made the call.
    py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = 2);
}

}  // namespace

py::str library_text(int32_t code) {
    return decode(DcGetErrorString(code));
}

void check_result(const char* operation, int32_t code) {
    if (code < 0) {
        throw camera_error(operation, code);
    }
    if (code > 0) {
        warn_result(operation, code);
    }
}

void warn_result(const std::string& operation, int32_t code) {
    warn(py::reinterpret_borrow<py::object>(warning_class)(operation, code, library_text(code)));
}

void warn_problem(const std::string& operation, const std::string& problem) {
    warn(py::reinterpret_borrow<py::object>(warning_class)(operation, 0, problem));
}

void report_callback_exception(const std::string& thread, py::error_already_set& error) {
    try {
        py::reinterpret_borrow<py::object>(report_hook)(thread, error.type(), error.value(),
                                                        error.trace());
    } catch (py::error_already_set& hook_error) {
        // The hook itself failed (a user's threading.excepthook that raises):
        // the last resort Python offers for errors nobody can catch.
        hook_error.discard_as_unraisable(thread.c_str());
    }
}

void register_errors(py::module_& m) {
    py::module_ errors = py::module_::import("tqcamera._errors");
    error_class = py::object(errors.attr("CameraError")).release().ptr();
    warning_class = py::object(errors.attr("CameraWarning")).release().ptr();
    report_hook = py::object(errors.attr("_report_callback_exception")).release().ptr();
    m.attr("CameraError") = py::reinterpret_borrow<py::object>(error_class);
    m.attr("CameraWarning") = py::reinterpret_borrow<py::object>(warning_class);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const camera_error& e) {
            py::object error = py::reinterpret_borrow<py::object>(error_class)(
                e.operation, e.code, library_text(e.code));
            PyErr_SetObject(error_class, error.ptr());
        }
    });
}

}  // namespace tqcamera
