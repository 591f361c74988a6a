#pragma once

#include <string>

namespace viruzuvi {

// A refusal answered to the client: its status and the text of its body.
struct HttpError {
    int status;
    std::string message;
};

}  // namespace viruzuvi
