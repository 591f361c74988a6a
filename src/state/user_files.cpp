#include "state/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base64/base64.h"
#include "files/files.h"
#include "state/state.h"
#include "text/utf8.h"

namespace orvane_desktop::state {

std::expected<std::string, std::string> get_file_content(const std::string& path) {
    if (auto clean = files::refuse_nul(path); !clean) return std::unexpected(clean.error());
    auto text = files::read_utf8(path);
    if (!text) return std::unexpected("Failed to read file: " + text.error());
    return text;
}

std::expected<std::string, std::string> get_file_base64(const std::string& path) {
    if (auto clean = files::refuse_nul(path); !clean) return std::unexpected(clean.error());
    auto bytes = files::read_text(path);
    if (!bytes) return std::unexpected("Failed to read file: " + bytes.error());
    return base64::encode(*bytes);
}

std::expected<std::string, std::string> process_dropped_file(const std::string& file_path,
                                                             const std::string& workspace_path) {
    for (const auto& text : {file_path, workspace_path})
        if (auto clean = files::refuse_nul(text); !clean) return std::unexpected(clean.error());
    struct stat source {};
    if (::stat(file_path.c_str(), &source) != 0)
        return std::unexpected(std::string("Source file does not exist"));
    std::filesystem::path src(file_path);
    auto name = src.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(std::string("Invalid file name"));
    // One separator between folder and name; an empty folder leaves the bare name, never "/name".
    // The copy bears the name's own bytes; only the answer shows them as text.
    std::string dest_bytes = workspace_path;
    if (!dest_bytes.empty() && dest_bytes.back() != '/') dest_bytes += '/';
    dest_bytes += name.native();
    std::filesystem::path dest(dest_bytes);
    std::string dest_text = text::path_text(dest);

    std::error_code ec;
    if (std::filesystem::equivalent(src, dest, ec))
        return dest_text;  // already there; never rewrite it
    auto not_regular = [](const struct stat& st) {
        return std::unexpected("Failed to copy file: " +
                               files::os_message(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    };
    if (!S_ISREG(source.st_mode)) return not_regular(source);
    // Copied from the descriptor that was checked: a FIFO put in the file's place meanwhile
    // neither blocks the open nor gets read.
    files::Fd fd(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected("Failed to copy file: " + files::os_message(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return not_regular(opened);
    // A link of that name in the folder is replaced, as any file of that name is.
    if (auto written = files::copy_atomic(
            dest, fd.get(),
            {.mode = static_cast<mode_t>(source.st_mode & 07777), .through_links = false});
        !written)
        return std::unexpected("Failed to copy file: " + written.error());
    if (::chmod(dest.c_str(), source.st_mode & 07777) != 0)
        return std::unexpected("Failed to copy file: " + files::os_message(errno));
    return dest_text;
}

}  // namespace orvane_desktop::state
