// The fixed description of the application: names, the window "main", the page and its policy.
#include "shell/shell.h"

namespace orvane_desktop::shell {

AppContext build_app_context(const StoredPage& page) {
    AppContext context;
    context.product_name = "Orvane";
    context.version = "0.1.0";
    context.windows.push_back(WindowConfig{
        .label = "main",
        .title = "Orvane",
        .page = "index.html",
        .width = 1280,
        .height = 800,
        .min_width = 900,
        .min_height = 600,
        .centered = true,
        .resizable = true,
        .takes_file_drops = true,
    });
    context.page = &page;
    context.policy = configured_policy(default_policy_sources());
    context.icon_path = "/favicon.png";
    return context;
}

}  // namespace orvane_desktop::shell
