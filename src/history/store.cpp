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
#include "json/json.h"
#include "paths/paths.h"
#include "random/random.h"
#include "state/state.h"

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
    auto data = *base / "orvane-desktop";
    if (auto ours = state::check_data_folder(data); !ours) return std::unexpected(ours.error());
    auto dir = data / "conversations";
    if (auto made = files::create_dirs(dir, state::PRIVATE_FOLDER_MODE); !made)
        return std::unexpected(made.error());
    return dir;
}

bool is_plain_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::expected<std::filesystem::path, std::string> conversation_path(std::string_view id) {
    if (!is_plain_id(id)) return std::unexpected(std::string("Invalid conversation id"));
    auto dir = conversations_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / (std::string(id) + ".json");
}

namespace {

// Writes the conversation to the file named by its own id. Call with STORE_LOCK held.
std::expected<void, std::string> save_conversation(const Conversation& conversation) {
    auto path = conversation_path(conversation.id);
    if (!path) return std::unexpected(path.error());
    auto text = json::to_pretty(conversation);
    if (!text) return std::unexpected("Failed to serialize conversation: " + text.error());
    // Only this file is touched: dead temporaries are cleared at start and by listings, so
    // that a save costs the same however many conversations the folder holds.
    if (auto written = files::write_atomic(*path, *text, {.mode = state::PRIVATE_FILE_MODE});
        !written)
        return std::unexpected("Failed to write conversation: " + written.error());
    return {};
}

// The bytes of the file of an id.
std::expected<std::string, std::string> read_stored(std::string_view id) {
    auto path = conversation_path(id);
    if (!path) return std::unexpected(path.error());
    if (!entry_exists(*path))
        return std::unexpected("Conversation " + std::string(id) + " not found");
    auto text = files::read_text(*path);
    if (!text) return std::unexpected("Failed to read conversation: " + text.error());
    return text;
}

// The conversation a file's bytes hold, read by the general rules, under the file's id.
std::expected<Conversation, std::string> parse_stored(std::string_view id, std::string_view text) {
    if (auto utf8 = files::check_utf8(text); !utf8)
        return std::unexpected("Failed to read conversation: " + utf8.error());
    auto conversation = parse_conversation(text);
    if (!conversation)
        return std::unexpected("Failed to parse conversation: " + conversation.error());
    // A conversation is its file: a copied file is its own conversation, whatever id it holds
    // inside, and is saved to itself, never over the file that id names.
    conversation->id = std::string(id);
    return conversation;
}

// Takes up a conversation, changes it and writes it back, holding the lock throughout.
template <class Change>
std::expected<void, std::string> change_conversation(std::string_view id, Change change) {
    std::lock_guard lock(STORE_LOCK);
    auto conversation = load_conversation(id);
    if (!conversation) return std::unexpected(conversation.error());
    change(*conversation);
    conversation->updated_at = clock::now_seconds();
    return save_conversation(*conversation);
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
    auto text = read_stored(id);
    if (!text) return std::unexpected(text.error());
    return parse_stored(id, *text);
}

std::expected<void, std::string> rename_conversation(std::string_view id, std::string title) {
    return change_conversation(
        id, [&](Conversation& conversation) { conversation.title = std::move(title); });
}

std::expected<void, std::string> save_message(std::string_view conversation_id,
                                              ChatMessage message) {
    return change_conversation(conversation_id, [&](Conversation& conversation) {
        if (conversation.title == DEFAULT_TITLE && conversation.messages.empty())
            conversation.title = shorten(message.content, TITLE_BYTES);
        conversation.messages.push_back(std::move(message));
    });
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
