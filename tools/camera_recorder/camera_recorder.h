#pragma once

#include <string>
#include <vector>

// The program: arguments after the program name in, exit status out
// (0 recorded, 1 failure, 2 bad arguments).
int camera_recorder(const std::vector<std::string>& args);
