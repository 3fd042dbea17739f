// Reading a scenario file whole, with the checks that keep a bad path from
// blocking or exhausting the process (scenario_file.cpp).
#pragma once

#include <string>

namespace vcam {

// Reads the whole scenario file at `path` into `text`. False with a one-line
// reason naming the file when it is not a regular file, is larger than
// max_scenario_file_bytes, or cannot be read.
bool read_scenario_text(const std::string& path, std::string& text, std::string& error);

}  // namespace vcam
