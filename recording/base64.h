// Base64 (the standard alphabet, with padding), both ways: the JSON messages
// of a recording carry the library's records with their exact bytes in it.
// No thread state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

std::string base64_encode(const void* data, std::size_t size);

// Replaces `out` with the bytes of `text`. False, with `out` unspecified, for
// anything but standard base64 with padding (a length that is not a multiple
// of 4, a character outside the alphabet, padding anywhere but at the end).
bool base64_decode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace recording
