// Library results as Python exceptions and warnings: a negative result code
// becomes tqcamera.CameraError, a positive one a tqcamera.CameraWarning
// through Python's warnings module, each with the code and the library's own
// text. Called on threads that hold the GIL, except camera_error's
// constructor, which any thread may use.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <string>

namespace tqcamera {

namespace py = pybind11;

// Thrown by the binding's C++ code; becomes tqcamera.CameraError.
struct camera_error : std::exception {
    camera_error(std::string operation_, int32_t code_)
        : operation(std::move(operation_)), code(code_) {}
    const char* what() const noexcept override { return "camera library call failed"; }
    std::string operation;
    int32_t code;
};

// The library's text for a result code, as a Python string.
py::str library_text(int32_t code);

// Throws camera_error for a negative code, warns for a positive one.
void check_result(const char* operation, int32_t code);
// A CameraWarning for a positive code (or any code a caller only reports).
void warn_result(const std::string& operation, int32_t code);
// A CameraWarning without a library code: `operation` and what went wrong.
void warn_problem(const std::string& operation, const std::string& problem);

// Reports an exception a Python callback raised on a library thread through
// threading.excepthook, as if it had been raised in a thread named `thread`;
// the GIL is held.
void report_callback_exception(const std::string& thread, py::error_already_set& error);

// Imports the Python exception classes and registers the translation.
void register_errors(py::module_& m);

}  // namespace tqcamera
