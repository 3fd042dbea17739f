// The strict JSON accessors (strict_json.h). No state: any thread.
#include "strict_json.h"

#include <cmath>
#include <limits>

namespace vcam {

namespace {

// Members whose names start like this are comments and skipped.
bool is_comment(const std::string& key) {
    // Searching backwards from position 0 can match only at the start: "_note" and "comment2" are
    // skipped, "my_comment" is not.
    return key.rfind("_", 0) == 0 || key.rfind("comment", 0) == 0;
}

}  // namespace

void reject(const std::string& path, const std::string& what) {
    // Never returns, which is why the accessors below need no return after calling it.
    throw json_error{path + ": " + what};
}

std::string member_path(const std::string& path, const char* key) {
    // An empty path is the document's root, so its members are named "fps" and not ".fps".
    return path.empty() ? std::string(key) : path + "." + key;
}

void strict_members(const nlohmann::json& object, const std::string& path,
                    std::initializer_list<const char*> allowed) {
    if (!object.is_object()) {
        reject(path, "expected an object");
    }
    for (const auto& [key, value] : object.items()) {
        if (is_comment(key)) {
            continue;
        }
        bool known = false;
        for (const char* name : allowed) {
            // key is a std::string, so this compares the characters and not the pointers.
            known = known || key == name;
        }
        if (!known) {
            reject(path.empty() ? key : path + "." + key, "unknown member");
        }
    }
}

int64_t strict_integer(const nlohmann::json& v, const std::string& path, int64_t low,
                       int64_t high) {
    // True for signed and unsigned integers, but 3.0 is stored as a float and refused.
    if (!v.is_number_integer()) {
        reject(path, "expected an integer");
    }
    // Must come before the conversion to int64_t: 18446744073709551615 would turn into -1 there
    // and pass a range that allows negatives. The cast of high relies on it being zero or more, as
    // it is for both callers below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(high)) {
        reject(path, "out of range");
    }
    const int64_t value = v.get<int64_t>();
    if (value < low || value > high) {
        reject(path, "out of range");
    }
    return value;
}

int32_t strict_int32(const nlohmann::json& v, const std::string& path) {
    // The range check has already run, so the narrowing loses nothing.
    return static_cast<int32_t>(strict_integer(v, path, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
}

uint32_t strict_uint32(const nlohmann::json& v, const std::string& path) {
    // The upper limit 4294967295 fits in int64_t, and the lower limit 0 refuses negatives.
    return static_cast<uint32_t>(strict_integer(v, path, 0, std::numeric_limits<uint32_t>::max()));
}

double strict_number(const nlohmann::json& v, const std::string& path) {
    // Integers count as numbers too, so 30 is accepted and becomes 30.0.
    if (!v.is_number()) {
        reject(path, "expected a number");
    }
    const double value = v.get<double>();
    if (!std::isfinite(value)) {
        reject(path, "expected a finite number");
    }
    return value;
}

bool strict_bool(const nlohmann::json& v, const std::string& path) {
    if (!v.is_boolean()) {
        reject(path, "expected true or false");
    }
    return v.get<bool>();
}

std::string strict_string(const nlohmann::json& v, const std::string& path) {
    if (!v.is_string()) {
        reject(path, "expected a string");
    }
    return v.get<std::string>();
}

// Returns v itself, not a copy, so the reference is valid only as long as the caller's value
// lives.
const nlohmann::json& strict_array(const nlohmann::json& v, const std::string& path) {
    if (!v.is_array()) {
        reject(path, "expected an array");
    }
    return v;
}

}  // namespace vcam
