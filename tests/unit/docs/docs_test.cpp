// The documentation against the programs: every option a tool's --help lists
// has a row in the tool's option table and every row names an option the tool
// has; every environment variable the virtual camera library reads has a row
// in virtual_camera/README.md and every row there is read. Reads files and
// runs `--help`, nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

const std::filesystem::path source_dir = DOCS_TEST_SOURCE_DIR;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += " " + name;
    }
    return text;
}

// The long options a --help text lists: the first word of each line that
// starts with one ("  --seconds N   stop after ...").
std::set<std::string> help_options(const std::string& help) {
    static const std::regex option_line(R"(^\s+(--[a-z0-9][a-z0-9-]*))");
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, option_line)) {
            options.insert(match[1]);
        }
    }
    return options;
}

// The options named in the first cell of the table rows ("| `--seconds N` |")
// of a section of a markdown file: from the heading line that is `heading` or
// starts with `heading` and ':' to the next heading of the same level. Every
// option table of the section counts, so a table may grow or be split.
std::set<std::string> documented_options(const std::string& markdown, const std::string& heading) {
    static const std::regex option(R"(--[a-z0-9][a-z0-9-]*)");
    const std::string level = heading.substr(0, heading.find(' ') + 1);
    std::set<std::string> options;
    bool inside = false;
    std::istringstream lines(markdown);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(level)) {
            inside = line == heading || line.starts_with(heading + ":");
            continue;
        }
        if (!inside || !line.starts_with("| `--")) {
            continue;
        }
        const std::string first_cell = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator it(first_cell.begin(), first_cell.end(), option), end; it != end;
             ++it) {
            options.insert(it->str());
        }
    }
    return options;
}

struct tool_docs {
    const char* tool;
    const char* file;     // relative to the source tree
    const char* heading;  // the section that holds the tool's option table
};

void PrintTo(const tool_docs& docs, std::ostream* out) {
    *out << docs.tool;
}

class tool_options : public testing::TestWithParam<tool_docs> {};

TEST_P(tool_options, help_and_option_table_name_the_same_options) {
    const tool_docs& docs = GetParam();
    if (std::string_view(docs.tool) == "camera_viewer" && !DOCS_TEST_HAS_VIEWER) {
        GTEST_SKIP() << "camera_viewer is not built here (no npm packages for its page)";
    }
    e2e::run_options options;
    options.args = {"--help"};
    const e2e::run_result help = e2e::run_program(docs.tool, "", "", options);
    ASSERT_EQ(help.exit_code, 0) << help.err;
    const std::set<std::string> listed = help_options(help.out + help.err);
    ASSERT_TRUE(listed.contains("--help")) << "no option found in --help:\n" << help.out;

    const std::string markdown = read_file(source_dir / docs.file);
    ASSERT_FALSE(markdown.empty()) << docs.file;
    const std::set<std::string> documented = documented_options(markdown, docs.heading);
    std::set<std::string> undocumented, unknown;
    for (const std::string& name : listed) {
        if (!documented.contains(name)) {
            undocumented.insert(name);
        }
    }
    for (const std::string& name : documented) {
        if (!listed.contains(name)) {
            unknown.insert(name);
        }
    }
    EXPECT_TRUE(undocumented.empty())
        << docs.tool << " --help lists options without a row in the table of \"" << docs.heading
        << "\" in " << docs.file << ":" << joined(undocumented);
    EXPECT_TRUE(unknown.empty()) << docs.file << " has rows for options " << docs.tool
                                 << " --help does not list:" << joined(unknown);
}

const tool_docs tools[] = {
    {"camera_recorder", "docs/recording.md", "## Recording"},
    {"camera_viewer", "README.md", "## camera_viewer"},
};
INSTANTIATE_TEST_SUITE_P(docs, tool_options, testing::ValuesIn(tools),
                         [](const auto& info) { return std::string(info.param.tool); });

TEST(virtual_camera_readme, has_a_row_for_every_variable_the_library_reads) {
    static const std::regex variable_literal(R"re("(VCAM_[A-Z0-9_]+)")re");
    std::set<std::string> read;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(source_dir / "virtual_camera")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
            continue;
        }
        const std::string code = read_file(entry.path());
        for (std::sregex_iterator it(code.begin(), code.end(), variable_literal), end; it != end;
             ++it) {
            read.insert((*it)[1]);
        }
    }
    ASSERT_TRUE(read.contains("VCAM_SCENARIO")) << "the library's sources were not found";

    static const std::regex variable_row(R"(^\| `(VCAM_[A-Z0-9_]+)` \|)");
    std::set<std::string> documented;
    std::istringstream lines(read_file(source_dir / "virtual_camera/README.md"));
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, variable_row)) {
            documented.insert(match[1]);
        }
    }
    std::set<std::string> undocumented, unread;
    for (const std::string& name : read) {
        if (!documented.contains(name)) {
            undocumented.insert(name);
        }
    }
    for (const std::string& name : documented) {
        if (!read.contains(name)) {
            unread.insert(name);
        }
    }
    EXPECT_TRUE(undocumented.empty())
        << "read by the library, without a row in virtual_camera/README.md:"
        << joined(undocumented);
    EXPECT_TRUE(unread.empty()) << "rows in virtual_camera/README.md for variables the library "
                                   "does not read:"
                                << joined(unread);
}

}  // namespace
