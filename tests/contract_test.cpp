// The contract every program keeps with hostile input: each row of
// contract_cases.txt runs a command in a fresh directory and states the exit
// status, what standard error says and what is left on disk. A row is added
// to the table, not here. The Python package's rows (the report, {report},
// and the batch, {batch}) run where it is built: its ctest entry names the
// commands in PDMDEC_REPORT_COMMAND and PDMDEC_BATCH_COMMAND.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "capture/sigrok_parser.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

// One "file:" row of a case. name is taken relative to the case's fresh directory, and kind is
// "=", "absent" or "empty"; run_cases adds a failure for any other kind.
struct file_state {
    std::string name;
    std::string kind;  // "=" (holds exactly `text`), "absent" or "empty"
    std::string text;
};

// One block of rows from the table. line is the number of its "case:" row, which the trace shows.
// setup and check gather every row of their key, joined with &&. run, status, message and output
// keep the last row of their key.
struct contract_case {
    std::string name;
    int line = 0;
    std::string setup, run, message, output, check;
    int status = -1;
    bool quiet = false;  // "message: none": nothing on standard error
    std::vector<file_state> files;
    bool emulator_safe = true;
    bool needs_sigrok = false;  // skipped where the build reads no sigrok sessions
};

// When unset, substituted puts the shell's false in place of {report} or {batch}.
const char* report_command() { return std::getenv("PDMDEC_REPORT_COMMAND"); }
const char* batch_command() { return std::getenv("PDMDEC_BATCH_COMMAND"); }

// Only the run row decides which of the two tests a case belongs to; setup and check are not
// looked at.
bool is_report_case(const std::string& run) {
    return run.find("{report}") != std::string::npos || run.find("{batch}") != std::string::npos;
}

std::string substituted(std::string command) {
    const char* report = report_command();
    const char* batch = batch_command();
    const std::pair<const char*, std::string> programs[] = {{"{pdmdec}", quoted(PDMDEC_PATH)},
                                                            {"{pdmgen}", quoted(PDMGEN_PATH)},
                                                            {"{pdmcmp}", quoted(PDMCMP_PATH)},
                                                            {"{report}", report ? report : "false"},
                                                            {"{batch}", batch ? batch : "false"},
                                                            {"{tests}", quoted(fs::path(CONTRACT_CASES_PATH).parent_path().string())}};
    // Every occurrence of each name is replaced, one name after another. Program paths are quoted,
    // but the report and batch commands go in as they stand, so they may carry their own
    // arguments.
    for (const auto& [name, replacement] : programs)
        for (size_t at; (at = command.find(name)) != std::string::npos;)
            command.replace(at, std::string(name).size(), replacement);
    return command;
}

// C-style escapes in a file's expected text: \n, \t, \\.
std::string unescaped(const std::string& text) {
    std::string out;
    // A lone backslash at the end is kept. A backslash before any other character gives that
    // character, so "\q" becomes "q" and "\\" becomes one backslash.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

std::vector<contract_case> read_cases(const std::string& path) {
    std::vector<contract_case> cases;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    contract_case current;
    // A block is kept only if it had a "case:" row, so rows before the first case are dropped.
    const auto finish = [&] {
        if (!current.name.empty()) cases.push_back(current);
        current = contract_case{};
    };
    while (std::getline(in, line)) {
        ++number;
        // A blank line ends a block, and so does a new "case:" row. Only a '#' in the first column
        // marks a comment.
        if (line.empty()) {
            finish();
            continue;
        }
        if (line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": not KEY: VALUE";
            continue;
        }
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Only leading spaces are stripped. A value of nothing but spaces becomes empty, since
        // erase(0, npos) clears it.
        value.erase(0, value.find_first_not_of(' '));
        if (key == "case") {
            finish();
            current.name = value;
            current.line = number;
        } else if (key == "setup") {
            // Joining with && makes a failed step stop the steps after it.
            current.setup += (current.setup.empty() ? "" : " && ") + value;
        } else if (key == "run") {
            current.run = value;
        } else if (key == "status") {
            // std::stoi throws on a value that is not a number, which ends the whole test.
            current.status = std::stoi(value);
        } else if (key == "message") {
            // "none" leaves message empty, so no pattern is searched and only the empty-stderr
            // check applies.
            current.quiet = value == "none";
            if (!current.quiet) current.message = value;
        } else if (key == "output") {
            current.output = value;
        } else if (key == "check") {
            current.check += (current.check.empty() ? "" : " && ") + value;
        } else if (key == "emulator") {
            // Only the exact value "no" marks a case unsafe.
            current.emulator_safe = value != "no";
        } else if (key == "needs") {
            if (value == "sigrok")
                current.needs_sigrok = true;
            else
                ADD_FAILURE() << path << ":" << number << ": needs: sigrok is the only need";
        } else if (key == "file") {
            file_state f;
            // "file: out.txt = a\nb" gives name "out.txt", kind "=" and text "a", newline, "b".
            // "file: out.txt absent" gives kind "absent".
            const size_t space = value.find(' ');
            f.name = value.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : value.substr(space + 1);
            if (rest.rfind("= ", 0) == 0) {
                f.kind = "=";
                f.text = unescaped(rest.substr(2));
            } else {
                f.kind = rest;
            }
            current.files.push_back(f);
        } else {
            ADD_FAILURE() << path << ":" << number << ": unknown key " << key;
        }
    }
    // The last block need not be followed by a blank line.
    finish();
    return cases;
}

void run_cases(bool report_cases) {
    const std::vector<contract_case> cases = read_cases(CONTRACT_CASES_PATH);
    // Checks that the table was read at all; a path that cannot be opened yields no cases.
    ASSERT_GT(cases.size(), 10u);
    for (const contract_case& c : cases) {
        if (is_report_case(c.run) != report_cases) continue;
        SCOPED_TRACE("contract_cases.txt:" + std::to_string(c.line) + ": " + c.name);
        if (PDMDEC_TESTS_EMULATED && !c.emulator_safe) continue;
        if (c.needs_sigrok && !pdm::io::sigrok_available()) continue;
        // Each case gets its own directory, so files left by one case cannot satisfy another
        // case's file rows.
        temp_dir dir;
        const std::string in_dir = "cd " + quoted(dir.path().string()) + " && ";
        if (!c.setup.empty()) {
            // The braces group the substituted commands, so the cd applies to all of them. A
            // failing setup is an ASSERT, which returns from run_cases and skips every case after
            // it.
            ASSERT_EQ(run_shell(in_dir + "{ " + substituted(c.setup) + "; }").status, 0) << c.setup;
        }
        const std::string out = dir / ".stdout";
        // Standard output lands in .stdout inside the case's directory, so it is matched by the
        // output row. Standard error comes back in r.errors.
        const run_result r = run_shell(in_dir + "{ " + substituted(c.run) + "; } >" + quoted(out));
        EXPECT_EQ(r.status, c.status) << c.run << "\n" << r.errors;
        if (c.quiet) {
            EXPECT_EQ(r.errors, "");
        }
        if (!c.message.empty()) {
            // regex_search matches the pattern anywhere in standard error. An invalid pattern
            // makes std::regex throw.
            EXPECT_TRUE(std::regex_search(r.errors, std::regex(c.message))) << "/" << c.message << "/ in:\n" << r.errors;
        }
        if (!c.output.empty()) {
            EXPECT_TRUE(std::regex_search(read_file(out), std::regex(c.output)))
                << "/" << c.output << "/ in:\n" << read_file(out);
        }
        for (const file_state& f : c.files) {
            const std::string path = dir / f.name;
            if (f.kind == "absent") {
                EXPECT_FALSE(fs::exists(path)) << f.name;
            } else if (f.kind == "empty") {
                EXPECT_TRUE(fs::exists(path)) << f.name;
                EXPECT_EQ(read_file(path), "") << f.name;
            } else if (f.kind == "=") {
                EXPECT_EQ(read_file(path), f.text) << f.name;
            } else {
                ADD_FAILURE() << "unknown file state '" << f.kind << "' for " << f.name;
            }
        }
        // The check rows run last, in the same directory, after the program and the file
        // assertions. They must exit with status 0.
        if (!c.check.empty()) {
            EXPECT_EQ(run_shell(in_dir + "{ " + substituted(c.check) + "; }").status, 0) << c.check;
        }
    }
}

TEST(Contract, EveryProgramKeepsItWithHostileInput) {
    SKIP_UNLESS_LINUX("a POSIX shell, /dev/full and FIFOs");
    run_cases(false);
}

TEST(Contract, TheReportKeepsIt) {
    SKIP_UNLESS_LINUX("a POSIX shell, /dev/full and FIFOs");
    if (!report_command()) GTEST_SKIP() << "run by the report_contract test, which names the report's command";
    run_cases(true);
}

}  // namespace
