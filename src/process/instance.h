// One running copy of the application per folder. The copy that holds the folder's lock is the
// running one; a later launch finds the lock taken. A running copy with a window also listens
// on a socket in the folder, through which a later launch hands that window the focus.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "files/files.h"

namespace orvane_desktop::process {

// Takes the lock of the folder itself: an flock on the folder, held for as long as the answered
// descriptor stays open and gone with the process however it ends. Fails with EWOULDBLOCK when
// another running copy holds it, else with the errno value of the failed step.
std::expected<files::Fd, int> lock_folder(const std::filesystem::path& folder);

// Listens on the socket `name` in the folder and calls `on_wake`, on a thread of its own, each
// time a later launch connects. Only the holder of the folder's lock listens there, so whatever
// stands at `name` is no running copy's and is replaced; the socket is the owner's alone (0600).
// Fails with the errno value.
std::expected<void, int> listen_for_wakes(const std::filesystem::path& folder, const char* name,
                                          std::function<void()> on_wake);

// Connects to the socket `name` in the folder; whether a running copy took the wake. A copy
// that holds the lock but does not listen yet may still be starting: the socket is waited for
// up to `wait`.
bool wake(const std::filesystem::path& folder, const char* name, std::chrono::milliseconds wait);

}  // namespace orvane_desktop::process
