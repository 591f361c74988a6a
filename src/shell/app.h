// What commands may ask of the application shell: events to the page and the folder
// picker on the window "main". The GTK window and the headless harness each implement it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_desktop::shell {

// The answer of one command call: compact JSON text, or the error text.
using Answer = std::expected<std::string, std::string>;
// Carries a call's one answer back to the page; may be called from any thread.
using Reply = std::function<void(Answer)>;

inline constexpr std::string_view NO_MAIN_WINDOW = "Main window not found";

class App {
  public:
    virtual ~App() = default;

    // Pushes an event with a JSON payload to the page of the window "main". Callable from
    // any thread.
    virtual std::expected<void, std::string> emit(std::string_view event,
                                                  const std::string& payload_json) = 0;

    // Whether the window "main" exists; what asks for it answers NO_MAIN_WINDOW when not.
    virtual bool has_main_window() const = 0;

    // Shows the native folder picker on the window "main" without blocking; `done` runs on
    // the main thread with the chosen folder, or none when the user cancelled. Called on
    // the main thread only, and only when has_main_window() is true.
    virtual void pick_folder(const std::string& title,
                             std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace orvane_desktop::shell
