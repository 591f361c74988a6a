#pragma once

#include <string>

#include "config.h"

namespace viruzuvi {

// Serves the chat-completions endpoint on 127.0.0.1 at the configured port until the
// process ends; answers the error text when the port cannot be taken.
std::string serve(const Config& config);

}  // namespace viruzuvi
