// The C and C++ snippets of the README and of the pages in docs/ are built,
// in context, by the programs in examples/ (the SystemVerilog ones are the
// Verilator example's test bench): every line of each snippet must
// appear there, in order, so that a snippet edited in a page without the
// program fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

using namespace testing_files;

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!trimmed(line).empty()) lines.push_back(trimmed(line));
    return lines;
}

struct snippet {
    std::string language;
    std::string page;
    size_t line;  // in the page, of its opening fence
    std::vector<std::string> lines;
};

std::vector<snippet> snippets_of(const std::string& page, const std::string& markdown) {
    std::vector<snippet> found;
    std::istringstream in(markdown);
    snippet* open = nullptr;
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("```", 0) != 0) {
            if (open != nullptr && !trimmed(line).empty()) open->lines.push_back(trimmed(line));
            continue;
        }
        if (open != nullptr) {
            open = nullptr;
        } else {
            found.push_back({line.substr(3), page, number, {}});
            open = &found.back();
        }
    }
    return found;
}

TEST(ReadmeSnippets, EveryCAndCxxSnippetIsInAProgramThatIsBuilt) {
    const std::string source = PDMDEC_SOURCE_DIR;
    std::vector<std::string> pages = {"README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(source + "/docs"))
        if (entry.path().extension() == ".md") pages.push_back("docs/" + entry.path().filename().string());
    std::sort(pages.begin() + 1, pages.end());
    std::vector<snippet> snippets;
    for (const std::string& page : pages) {
        const std::vector<snippet> found = snippets_of(page, read_file(source + "/" + page));
        snippets.insert(snippets.end(), found.begin(), found.end());
    }
    const std::vector<std::string> cxx = lines_of(read_file(source + "/examples/readme_snippets.cpp"));
    const std::vector<std::string> c = lines_of(read_file(source + "/examples/readme_snippets_c.c"));
    // The firmware page's C is the firmware library's, built on its own.
    const std::vector<std::string> firmware = lines_of(read_file(source + "/examples/firmware/snippets.c"));
    // The DPI-C imports are the Verilator example's test bench's own.
    const std::vector<std::string> sv = lines_of(read_file(source + "/examples/verilator/tb.sv"));
    size_t checked = 0;
    for (const snippet& s : snippets) {
        if (s.language != "cpp" && s.language != "c" && s.language != "systemverilog") continue;
        const std::vector<std::string>& program = s.language == "cpp"                 ? cxx
                                                  : s.page == "docs/firmware.md" ? firmware
                                                  : s.language == "c"            ? c
                                                                                 : sv;
        size_t at = 0;
        for (const std::string& line : s.lines) {
            while (at < program.size() && program[at] != line) ++at;
            EXPECT_LT(at, program.size()) << s.page << " line " << s.line << "'s snippet: not in its program, in order: "
                                          << line;
            if (at == program.size()) break;
            ++at;
        }
        ++checked;
    }
    EXPECT_GE(checked, 5u);
}

}  // namespace
