#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "clock/clock.h"
#include "files/files.h"
#include "history/history.h"
#include "history/reading.h"
#include "paths/paths.h"
#include "random/random.h"

namespace orvane_desktop::history {

namespace {

// Held by every change of a conversation file, from reading it to replacing it. Never held
// together with a lock of the shared state.
std::mutex STORE_LOCK;

constexpr std::size_t TITLE_BYTES = 50;

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> conversations_dir() {
    auto base = paths::data_dir();
    if (!base) return std::unexpected(std::string("No data dir"));
    auto dir = *base / "orvane-desktop" / "conversations";
    if (auto made = files::create_dirs(dir); !made) return std::unexpected(made.error());
    return dir;
}

std::expected<std::filesystem::path, std::string> conversation_path(std::string_view id) {
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
        id.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("Invalid conversation id"));
    auto dir = conversations_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / (std::string(id) + ".json");
}

namespace {

// Writes the record to the file named by its own id. Call with STORE_LOCK held.
std::expected<void, std::string> save_conversation(const Conversation& conversation) {
    auto path = conversation_path(conversation.id);
    if (!path) return std::unexpected(path.error());
    auto text = json::to_pretty(conversation);
    if (!text) return std::unexpected("Failed to serialize conversation: " + text.error());
    // This process has no write in flight here while it holds STORE_LOCK.
    files::remove_abandoned_temporaries(path->parent_path(), true);
    if (auto written = files::write_atomic(*path, *text); !written)
        return std::unexpected("Failed to write conversation: " + written.error());
    return {};
}

}  // namespace

std::expected<Conversation, std::string> create_conversation(std::optional<std::string> title) {
    auto uuid = random::uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    auto now = clock::now_seconds();
    Conversation conversation{
        .id = "conv-" + *uuid,
        .title = title ? std::move(*title) : std::string(DEFAULT_TITLE),
        .created_at = now,
        .updated_at = now,
        .messages = {},
        .project_id = std::nullopt,
        .distro = std::nullopt,
    };
    std::lock_guard lock(STORE_LOCK);
    if (auto saved = save_conversation(conversation); !saved) return std::unexpected(saved.error());
    return conversation;
}

std::expected<Conversation, std::string> load_conversation(std::string_view id) {
    auto path = conversation_path(id);
    if (!path) return std::unexpected(path.error());
    if (!entry_exists(*path))
        return std::unexpected("Conversation " + std::string(id) + " not found");
    auto text = files::read_utf8(*path);
    if (!text) return std::unexpected("Failed to read conversation: " + text.error());
    auto conversation = parse_conversation(*text);
    if (!conversation)
        return std::unexpected("Failed to parse conversation: " + conversation.error());
    return conversation;
}

std::expected<void, std::string> rename_conversation(std::string_view id, std::string title) {
    std::lock_guard lock(STORE_LOCK);
    auto conversation = load_conversation(id);
    if (!conversation) return std::unexpected(conversation.error());
    conversation->title = std::move(title);
    conversation->updated_at = clock::now_seconds();
    return save_conversation(*conversation);
}

std::expected<void, std::string> save_message(std::string_view conversation_id,
                                              ChatMessage message) {
    std::lock_guard lock(STORE_LOCK);
    auto conversation = load_conversation(conversation_id);
    if (!conversation) return std::unexpected(conversation.error());
    conversation->messages.push_back(std::move(message));
    conversation->updated_at = clock::now_seconds();
    if (conversation->title == DEFAULT_TITLE && conversation->messages.size() == 1)
        conversation->title = shorten(conversation->messages.front().content, TITLE_BYTES);
    return save_conversation(*conversation);
}

std::expected<void, std::string> delete_conversation(std::string_view id) {
    std::lock_guard lock(STORE_LOCK);
    auto path = conversation_path(id);
    if (!path) return std::unexpected(path.error());
    if (!entry_exists(*path)) return {};
    if (::unlink(path->c_str()) != 0)
        return std::unexpected("Failed to delete conversation: " + files::os_message(errno));
    return {};
}

std::string shorten(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = max_bytes;
    // Back up over continuation bytes to the start of the character that straddles the cut.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

}  // namespace orvane_desktop::history
