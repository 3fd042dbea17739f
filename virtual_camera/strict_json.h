// The JSON accessors of the virtual camera, all strict: each takes a value
// and its path in the document ("cameras[0].fps") and gives the value of the
// type asked for, or throws json_error naming the path and what was expected.
//
// Why strict: the library's JSON is a scenario, written by hand for one test
// or one demonstration. A misspelt member or a value of the wrong type is a
// mistake in it, and passing over it would let a test pass while testing
// something else, so it is refused with its place. (Recordings are read the
// other way, leniently, by their decoder in recording/camera_messages.cpp: a
// file from another version or writer must still replay.)
//
// Plain functions of their arguments: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vcam {

// A value the document may not hold; parse_scenario turns it into its message.
struct json_error {
    std::string message;  // "<path>: <what>"
};

[[noreturn]] void reject(const std::string& path, const std::string& what);

// `path` extended by a member name ("cameras[0]" and "fps": "cameras[0].fps").
std::string member_path(const std::string& path, const char* key);

// An object whose members all have one of the `allowed` names; members whose
// names start with "_" or "comment" are comments and pass.
void strict_members(const nlohmann::json& object, const std::string& path,
                    std::initializer_list<const char*> allowed);

int64_t strict_integer(const nlohmann::json& v, const std::string& path, int64_t low, int64_t high);
int32_t strict_int32(const nlohmann::json& v, const std::string& path);
// Counts are unsigned 32-bit on the wire; any value that fits.
uint32_t strict_uint32(const nlohmann::json& v, const std::string& path);
// A finite number.
double strict_number(const nlohmann::json& v, const std::string& path);
bool strict_bool(const nlohmann::json& v, const std::string& path);
std::string strict_string(const nlohmann::json& v, const std::string& path);
const nlohmann::json& strict_array(const nlohmann::json& v, const std::string& path);

}  // namespace vcam
