#include "app/shared/cli_parse.hpp"

#include <ostream>

namespace pdm::app {

std::optional<int> parse_or_answer(CLI::App& app, int argc, const char* const* argv, const char* usage_hint,
                                   std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        out << app.get_name() << " " << PDMDEC_VERSION << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        const std::string what = e.what();
        err << app.get_name() << ": " << what.substr(0, what.find('\n')) << "\n" << usage_hint << "\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace pdm::app
