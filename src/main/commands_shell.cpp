#include "main/command_table.h"

namespace orvane_desktop {

std::vector<CommandRow> shell_commands() { return {}; }

}  // namespace orvane_desktop
