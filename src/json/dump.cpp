#include "json/json.h"

namespace orvane_desktop::json {

namespace {

std::expected<std::string, std::string> dump(const Ordered& value, int indent) {
    try {
        return value.dump(indent, ' ', false, Ordered::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<std::string, std::string> dump_compact(const Ordered& value) { return dump(value, -1); }

std::expected<std::string, std::string> dump_pretty(const Ordered& value) { return dump(value, 2); }

}  // namespace orvane_desktop::json
