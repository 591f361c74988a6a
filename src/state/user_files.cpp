#include "state/user_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base64/base64.h"
#include "files/files.h"
#include "state/state.h"

namespace orvane_desktop::state {

std::expected<std::string, std::string> get_file_content(const std::string& path) {
    auto text = files::read_utf8(path);
    if (!text) return std::unexpected("Failed to read file: " + text.error());
    return text;
}

std::expected<std::string, std::string> get_file_base64(const std::string& path) {
    auto bytes = files::read_text(path);
    if (!bytes) return std::unexpected("Failed to read file: " + bytes.error());
    return base64::encode(*bytes);
}

std::expected<std::string, std::string> process_dropped_file(const std::string& file_path,
                                                             const std::string& workspace_path) {
    struct stat source {};
    if (::stat(file_path.c_str(), &source) != 0) return std::unexpected(std::string("Source file does not exist"));
    std::filesystem::path src(file_path);
    auto name = src.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("Invalid file name"));
    std::string name_text = path_text(name);
    std::string dest_text = workspace_path;
    if (dest_text.empty() || dest_text.back() != '/') dest_text += '/';
    dest_text += name_text;
    std::filesystem::path dest(dest_text);

    std::error_code ec;
    if (std::filesystem::equivalent(src, dest, ec)) return dest_text;  // already there; never rewrite it
    if (!S_ISREG(source.st_mode))
        return std::unexpected("Failed to copy file: " + files::os_message(S_ISDIR(source.st_mode) ? EISDIR : EINVAL));
    auto content = files::read_text(src);
    if (!content) return std::unexpected("Failed to copy file: " + content.error());
    if (auto written = files::write_atomic(dest, *content, {.mode = static_cast<mode_t>(source.st_mode & 07777)});
        !written)
        return std::unexpected("Failed to copy file: " + written.error());
    if (::chmod(dest.c_str(), source.st_mode & 07777) != 0)
        return std::unexpected("Failed to copy file: " + files::os_message(errno));
    return dest_text;
}

}  // namespace orvane_desktop::state
