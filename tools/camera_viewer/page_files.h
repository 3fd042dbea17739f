// The page's own files, read once at start into memory. A request names one
// of them or gets nothing: no path is ever built from a URL, so no URL, however
// encoded, can reach a file outside the page's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct page_file {
    std::string content_type;
    std::shared_ptr<const std::string> body;
};

// Relative path ("index.html", "vendor/three.module.js") to file.
using page_files = std::map<std::string, page_file, std::less<>>;

// Bounds on what is read: the page is a few files of a few MB.
inline constexpr std::uintmax_t max_page_file_bytes = 16u << 20;
inline constexpr std::uintmax_t max_page_bytes = 64u << 20;
inline constexpr std::size_t max_page_file_count = 256;

// Reads every regular file under `root` (symbolic links and names starting
// with '.' are skipped). False with a reason in `error` when the folder cannot
// be read, holds no index.html, or exceeds the bounds.
bool load_page_files(const std::filesystem::path& root, page_files& files, std::string& error);

// The file a request target names: the path part, percent-decoded once, "/"
// meaning "/index.html". Null for anything that is not exactly one of the
// loaded files (including every form of "..", backslashes and NUL bytes).
const page_file* find_page_file(const page_files& files, std::string_view target);

// Percent-decodes `text` once; false for a malformed escape.
bool percent_decode(std::string_view text, std::string& decoded);

// Content type by file extension.
std::string content_type_for(std::string_view path);
