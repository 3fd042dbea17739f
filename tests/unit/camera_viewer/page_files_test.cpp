/*
 * Checks how the viewer's page files are loaded and looked up. The fixture builds a small page
 * folder on disk, load_page_files() reads it into memory, and find_page_file() then answers
 * request targets from that loaded set alone. The tests cover what gets loaded, which targets find
 * a file, and the percent decoding that the lookup depends on.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "page_files.h"

namespace {

namespace fs = std::filesystem;

// A page folder in a fresh temporary directory, with a secret file beside it
// that no request may reach.
class page_folder : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() writes the unique name over the X's in place, so it needs a writable string,
        // and the path is taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "page_files_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ / "web";
        fs::create_directories(root_ / "vendor");
        write(root_ / "index.html", "<!doctype html>");
        write(root_ / "viewer.js", "export {}");
        write(root_ / "vendor" / "three.module.js", "three");
        write(root_ / ".hidden", "hidden");
        write(base_ / "secret.txt", "secret");
        // The link lies inside the page folder but points to the file outside it, so following it
        // would load the secret text.
        fs::create_symlink(base_ / "secret.txt", root_ / "link.txt");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form reports a failed cleanup without throwing out of TearDown().
        fs::remove_all(base_, ec);
    }
    static void write(const fs::path& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test loads it. The parent folder must already exist.
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path base_;
    fs::path root_;
};

TEST_F(page_folder, serves_exactly_the_files_of_the_folder) {
    page_files files;
    std::string error;
    ASSERT_TRUE(load_page_files(root_, files, error)) << error;
    // What remains is index.html, viewer.js and vendor/three.module.js.
    ASSERT_EQ(files.size(), 3u);  // no hidden file, no symbolic link
    const page_file* index = find_page_file(files, "/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(*index->body, "<!doctype html>");
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    // The query is cut off before the lookup, and an encoded slash, as in the check below, counts
    // as a plain one.
    const page_file* three = find_page_file(files, "/vendor/three.module.js?v=1");
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->content_type, "text/javascript; charset=utf-8");
    EXPECT_NE(find_page_file(files, "/vendor%2Fthree.module.js"), nullptr);
}

TEST_F(page_folder, no_target_leaves_the_folder_or_reaches_other_files) {
    page_files files;
    std::string error;
    ASSERT_TRUE(load_page_files(root_, files, error)) << error;
    // Targets are not normalized: "/./index.html" finds nothing although it would resolve to a
    // loaded file. Broken escapes and an encoded zero byte find nothing either.
    const char* targets[] = {
        "/../secret.txt",
        "/..%2fsecret.txt",
        "/..%2Fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/vendor/../../secret.txt",
        "/vendor/..%2f..%2fsecret.txt",
        "/%252e%252e%252fsecret.txt",  // double encoding is decoded once only
        "/..\\secret.txt",
        "/..%5csecret.txt",
        "//etc/passwd",
        "/%2fetc%2fpasswd",
        "/./index.html",
        "/vendor/./three.module.js",
        "/index.html%00.js",
        "/link.txt",
        "/.hidden",
        "/secret.txt",
        "index.html",  // not an origin-form target
        "/%",
        "/%zz",
        "/index.html%",
    };
    for (const char* target : targets) {
        EXPECT_EQ(find_page_file(files, target), nullptr) << target;
    }
}

TEST_F(page_folder, refuses_a_folder_without_index_or_missing) {
    fs::remove(root_ / "index.html");
    page_files files;
    std::string error;
    EXPECT_FALSE(load_page_files(root_, files, error));
    EXPECT_NE(error.find("index.html"), std::string::npos) << error;
    EXPECT_FALSE(load_page_files(base_ / "missing", files, error));
}

TEST(percent_decoding, decodes_once_and_rejects_broken_escapes) {
    std::string out;
    // Hex digits are taken in both cases. In the next input "%25" becomes a percent sign, and the
    // "2e" after it stays as text instead of being decoded again.
    ASSERT_TRUE(percent_decode("a%20b%2F%2fc", out));
    EXPECT_EQ(out, "a b//c");
    ASSERT_TRUE(percent_decode("%252e", out));
    EXPECT_EQ(out, "%2e");
    EXPECT_FALSE(percent_decode("%2", out));
    EXPECT_FALSE(percent_decode("%g0", out));
}

}  // namespace
