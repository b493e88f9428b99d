#include "app/shared/cli_parse.hpp"

#include "app/shared/message_text.hpp"
#include "app/shared/number_text.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <vector>

namespace pdm::app {
namespace {

// Single-letter edits (insert, delete, change, swap two neighbours) from a
// to b: a typo is one or two of them.
size_t edits_between(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The words starting with a dash that the program does not know, in the
// order given; "--" ends the options.
std::vector<std::string> unknown_options(const CLI::App& app, int argc, const char* const* argv) {
    std::vector<std::string> unknown;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-') continue;
        const std::string name = word.substr(0, word.find('='));
        // A negative number is a value, not an option.
        if (name.find_first_not_of("-0123456789.") == std::string::npos) continue;
        bool known = false;
        for (const CLI::Option* opt : app.get_options()) known = known || opt->check_name(name);
        if (!known) unknown.push_back(name);
    }
    return unknown;
}

}  // namespace

std::string nearest_option(const CLI::App& app, const std::string& typed) {
    std::string best;
    size_t best_edits = 0;
    for (const CLI::Option* opt : app.get_options())
        for (const std::string& name : opt->get_lnames()) {
            const std::string candidate = "--" + name;
            const size_t edits = edits_between(typed, candidate);
            if (best.empty() || edits < best_edits) best = candidate, best_edits = edits;
        }
    // Further than a third of the word away, it is another word, not a typo.
    if (best.empty() || best_edits * 3 > std::max(typed.size(), size_t{6})) return "";
    return best;
}

std::optional<int> parse_or_answer(CLI::App& app, int argc, const char* const* argv, const char* usage_hint,
                                   std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        out << app.get_name() << " " << PDMDEC_VERSION << "\n"
            << "Copyright (c) the pdmdec authors.\n"
            << "MIT licence: free to use, copy, change and share; no warranty. See the LICENSE file.\n";
        return 0;
    } catch (const CLI::Success&) {  // an option that printed its answer
        return 0;
    } catch (const CLI::ParseError& e) {
        // CLI11 takes an unknown option for a stray argument and blames what
        // is left over; the word the user mistyped is what they need to see.
        const std::vector<std::string> unknown = unknown_options(app, argc, argv);
        if (!unknown.empty()) {
            const std::string near = nearest_option(app, unknown.front());
            err << app.get_name() << ": unknown option " << printable(unknown.front(), 64);
            if (!near.empty()) err << "; did you mean " << near << "?";
            err << "\n" << usage_hint << "\n";
            return 2;
        }
        const std::string what = e.what();
        err << app.get_name() << ": " << printable(what.substr(0, what.find('\n')), message_bytes) << "\n"
            << usage_hint << "\n";
        return 2;
    }
    return std::nullopt;
}

CLI::Validator rewritten_as_decimal(std::optional<int64_t> (*parse)(std::string_view), const char* refusal,
                                    const char* name) {
    return CLI::Validator(
        [parse, refusal](std::string& text) -> std::string {
            const std::optional<int64_t> value = parse(text);
            if (!value) return text + refusal;
            text = std::to_string(*value);
            return "";
        },
        "", name);
}

CLI::Validator decimal_number() { return rewritten_as_decimal(parse_decimal, " is not a decimal number", "decimal"); }

}  // namespace pdm::app
