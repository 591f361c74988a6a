// viruzuvi: the chat gateway. Started as "viruzuvi gateway start --config <path>".
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <string_view>

#include "config.h"
#include "server.h"

int main(int argc, char** argv) {
    if (argc != 5 || std::string_view(argv[1]) != "gateway" ||
        std::string_view(argv[2]) != "start" || std::string_view(argv[3]) != "--config") {
        std::fprintf(stderr, "usage: viruzuvi gateway start --config <path>\n");
        return 2;
    }
    // Writes to a client that has gone fail as errors instead of ending the process; a stop
    // request ends it at once whatever the parent had set (nothing is left to clean up).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);

    auto config = viruzuvi::load_config(argv[4]);
    if (!config) {
        std::fprintf(stderr, "viruzuvi: %s\n", config.error().c_str());
        return 1;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "viruzuvi: cannot initialise the HTTP client\n");
        return 1;
    }
    std::string failure = viruzuvi::serve(*config);
    std::fprintf(stderr, "viruzuvi: %s\n", failure.c_str());
    return 1;
}
