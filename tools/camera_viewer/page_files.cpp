/*
 * Walks the page folder, copies its files into a map keyed by relative path, and answers request
 * targets by looking the decoded path up in that map. load_page_files() has to fill the map first;
 * find_page_file() then works from memory alone. A lookup returns a pointer into the map, so it is
 * valid only as long as that entry exists.
 */
#include "page_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool read_whole_file(const std::filesystem::path& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// Each escape is decoded in a single pass, so "%2541" gives "%41" and not "A". On failure
// `decoded` still holds the part before the bad escape.
bool percent_decode(std::string_view text, std::string& decoded) {
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must exist: for "%4" the test is 0 + 2 >= 2 and fails the text, while "%41"
        // has size 3 and passes.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    };
    // The match is case-sensitive, so "A.PNG" gets the generic type below.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

bool load_page_files(const std::filesystem::path& root, page_files& files, std::string& error) {
    namespace fs = std::filesystem;
    files.clear();
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        error = "cannot read the page folder " + root.string() + ": " + ec.message();
        return false;
    }
    std::uintmax_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            error = "cannot read the page folder " + root.string() + ": " + ec.message();
            return false;
        }
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.') || entry.is_symlink(ec)) {
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
                // Skipping the entry alone would not be enough: the walk would still descend into
                // a hidden folder and load its files.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        const std::uintmax_t size = entry.file_size(ec);
        total += size;
        // Checked before the file is read, so one that is too large is not loaded. A file of
        // exactly 16 MiB passes; with 256 files already held, the next is refused.
        if (ec || size > max_page_file_bytes || total > max_page_bytes ||
            files.size() >= max_page_file_count) {
            error = "the page folder holds too many or too large files: " + entry.path().string();
            return false;
        }
        auto body = std::make_shared<std::string>();
        if (!read_whole_file(entry.path(), *body)) {
            error = "cannot read " + entry.path().string();
            return false;
        }
        // Keys use '/' as separator and have no leading slash, the form a target has once
        // find_page_file() drops its first character.
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        files.emplace(relative, page_file{content_type_for(relative), std::move(body)});
    }
    if (files.find("index.html") == files.end()) {
        error = "no index.html in the page folder " + root.string();
        return false;
    }
    return true;
}

const page_file* find_page_file(const page_files& files, std::string_view target) {
    // Cut before decoding, so "/a.js?v=2" becomes "/a.js" while an encoded "%3F" stays part of the
    // name. Without '?' or '#' the position is npos, and min() keeps the whole target.
    target = target.substr(0, std::min(target.find_first_of("?#"), target.size()));
    if (!target.starts_with('/')) {
        return nullptr;
    }
    std::string path;
    if (!percent_decode(target.substr(1), path)) {
        return nullptr;
    }
    if (path.empty()) {
        path = "index.html";
    }
    // Only exact names of loaded files match; "..", "./", "//", "\\" and NUL
    // never form one, since the names come from the folder walk.
    const auto found = files.find(path);
    return found != files.end() ? &found->second : nullptr;
}
