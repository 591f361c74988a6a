#include "json/json.h"

namespace orvane_desktop::json {

namespace {

// Texts are written as they stand in UTF-8, escaping only what JSON requires; a text that is
// not UTF-8 is refused with the writer's own message.
std::expected<std::string, std::string> dump(const Ordered& value, int indent) {
    try {
        return value.dump(indent, ' ', false, Ordered::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<std::string, std::string> dump_compact(const Ordered& value) {
    return dump(value, -1);
}

std::expected<std::string, std::string> dump_pretty(const Ordered& value) { return dump(value, 2); }

}  // namespace orvane_desktop::json
