// One running copy of the application per folder. The copy that holds the folder's lock is the
// running one; a later launch finds the lock taken. A running copy with a window also listens
// on a socket in the folder, through which a later launch hands that window the focus.
#pragma once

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
// time a later launch connects. Only the holder of the folder's lock listens there, so a socket
// of that name is one an ended copy left, and it is replaced. Fails with the errno value.
std::expected<void, int> listen_for_wakes(const std::filesystem::path& folder, const char* name,
                                          std::function<void()> on_wake);

// Connects to the socket `name` in the folder without waiting; whether a running copy took the
// wake.
bool wake(const std::filesystem::path& folder, const char* name);

}  // namespace orvane_desktop::process
