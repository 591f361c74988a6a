// Files the user names or drops onto the page: used at the path given, anywhere the user
// may read, since reading or copying that file is the whole job.
#pragma once

#include <expected>
#include <string>

namespace orvane_desktop::state {

std::expected<std::string, std::string> get_file_content(const std::string& path);
std::expected<std::string, std::string> get_file_base64(const std::string& path);
// Copies the file into the folder under its own name and answers the copy's path.
std::expected<std::string, std::string> process_dropped_file(const std::string& file_path,
                                                             const std::string& workspace_path);

}  // namespace orvane_desktop::state
