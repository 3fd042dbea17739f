// The "ADDR:PORT" of the tools' servers (camera_viewer --listen,
// camera_recorder --metrics).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Splits "HOST:PORT" ("127.0.0.1:8080", "[::1]:8080", "0.0.0.0:0") into its
// parts; the port is a decimal number 0 to 65535. False for anything else.
bool split_listen_address(std::string_view text, std::string& host, uint16_t& port);
