// The conversation store: one pretty-printed JSON file per conversation in the folder
// `conversations` of the application data folder. Nothing is cached: every operation reads
// and writes the files afresh, and every change of a file holds the store's one lock from
// reading it to replacing it whole through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace orvane_desktop {

struct ToolCallRecord {
    std::string tool_name;
    std::optional<std::string> server_name;
    json::Value args;
    std::optional<std::string> result;
    std::optional<std::uint64_t> duration_ms;
};

struct Attachment {
    std::string name;
    std::string path;
    std::string mime_type;
    std::uint64_t size = 0;
};

namespace history {
struct ChatMessage {
    std::string id;
    std::string role;
    std::string content;
    std::uint64_t timestamp = 0;
    std::optional<std::string> model;
    std::optional<std::vector<ToolCallRecord>> tool_calls;
    std::optional<std::vector<Attachment>> attachments;
};
}  // namespace history

struct Conversation {
    std::string id;
    std::string title;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::vector<history::ChatMessage> messages;
    std::optional<std::string> project_id;
    std::optional<std::string> distro;
};

struct ConversationSummary {
    std::string id;
    std::string title;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::uint64_t message_count = 0;
    std::string preview;
};

template <>
struct json::Record<ToolCallRecord> {
    static constexpr std::string_view name = "ToolCallRecord";
    static constexpr auto fields =
        std::tuple{field("tool_name", &ToolCallRecord::tool_name),
                   field("server_name", &ToolCallRecord::server_name),
                   field("args", &ToolCallRecord::args), field("result", &ToolCallRecord::result),
                   field("duration_ms", &ToolCallRecord::duration_ms)};
};

template <>
struct json::Record<Attachment> {
    static constexpr std::string_view name = "Attachment";
    static constexpr auto fields =
        std::tuple{field("name", &Attachment::name), field("path", &Attachment::path),
                   field("mime_type", &Attachment::mime_type), field("size", &Attachment::size)};
};

template <>
struct json::Record<history::ChatMessage> {
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields =
        std::tuple{field("id", &history::ChatMessage::id),
                   field("role", &history::ChatMessage::role),
                   field("content", &history::ChatMessage::content),
                   field("timestamp", &history::ChatMessage::timestamp),
                   field("model", &history::ChatMessage::model),
                   field("tool_calls", &history::ChatMessage::tool_calls),
                   field("attachments", &history::ChatMessage::attachments)};
};

template <>
struct json::Record<Conversation> {
    static constexpr std::string_view name = "Conversation";
    static constexpr auto fields = std::tuple{field("id", &Conversation::id),
                                              field("title", &Conversation::title),
                                              field("created_at", &Conversation::created_at),
                                              field("updated_at", &Conversation::updated_at),
                                              field("messages", &Conversation::messages),
                                              field("project_id", &Conversation::project_id),
                                              field("distro", &Conversation::distro)};
};

template <>
struct json::Record<ConversationSummary> {
    static constexpr std::string_view name = "ConversationSummary";
    static constexpr auto fields =
        std::tuple{field("id", &ConversationSummary::id),
                   field("title", &ConversationSummary::title),
                   field("created_at", &ConversationSummary::created_at),
                   field("updated_at", &ConversationSummary::updated_at),
                   field("message_count", &ConversationSummary::message_count),
                   field("preview", &ConversationSummary::preview)};
};

namespace history {

// The title every new conversation gets unless one is given; its first message renames it.
inline constexpr std::string_view DEFAULT_TITLE = "New Conversation";

// The conversations folder, created with its parents when missing.
std::expected<std::filesystem::path, std::string> conversations_dir();

// The file of a conversation id. Refuses, before touching any file, an id that is not a
// plain file name: empty, ".", "..", or holding a slash or a NUL character.
std::expected<std::filesystem::path, std::string> conversation_path(std::string_view id);

std::expected<Conversation, std::string> create_conversation(std::optional<std::string> title);
// Both answer the conversation of the file named by the id, with that id whatever the file
// holds inside: a conversation is its file.
std::expected<Conversation, std::string> load_conversation(std::string_view id);
// Summaries of every readable conversation, newest `updated_at` first.
std::expected<std::vector<ConversationSummary>, std::string> list_conversations();
// The listed summaries whose title, or else preview, holds the query, ignoring case.
std::expected<std::vector<ConversationSummary>, std::string> search_conversations(
    std::string_view query);
std::expected<void, std::string> rename_conversation(std::string_view id, std::string title);
std::expected<void, std::string> delete_conversation(std::string_view id);
// Appends the message; the first message of an untitled conversation becomes its title.
std::expected<void, std::string> save_message(std::string_view conversation_id,
                                              ChatMessage message);

// The text cut to at most `max_bytes` on a character boundary, with "..." after a cut.
std::string shorten(std::string_view text, std::size_t max_bytes);
// Unicode lower case of every character.
std::string lower_case(std::string_view text);

}  // namespace history
}  // namespace orvane_desktop
