// Prints the back end's command table as the dispatcher holds it, one JSON array:
// [{"name": "...", "args": [{"key": "...", "optional": false}, ...]}, ...], the argument keys
// in the order the command reads them (the state and application parameters have none).
// The command-table contract test compares it with the page's table.
#include <cstdio>
#include <string>

#include "main/command_table.h"

using namespace orvane_desktop;

int main() {
    std::string out = "[";
    bool first_row = true;
    for (const auto& row : command_table()) {
        out += first_row ? "\n" : ",\n";
        first_row = false;
        // Command names and argument keys are plain identifiers: nothing needs escaping.
        out += R"({"name":")" + std::string(row.name) + R"(","args":[)";
        bool first_arg = true;
        for (const auto& param : row.params) {
            if (param.key.empty()) continue;
            if (!first_arg) out += ",";
            first_arg = false;
            out += R"({"key":")" + std::string(param.key) + R"(","optional":)" +
                   (param.optional ? "true" : "false") + "}";
        }
        out += "]}";
    }
    out += "\n]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
