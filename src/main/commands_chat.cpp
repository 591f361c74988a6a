// Commands of chat and conversations: the conversation store, the active conversation,
// direct chat with the gateway and the API-key check.
#include "history/history.h"
#include "main/command_table.h"
#include "proxy/proxy.h"
#include "settings/api_key_check.h"

namespace orvane_desktop {

namespace {

// An absent or null "title" arrives as nullopt, so the store decides the title.
std::expected<Conversation, std::string> create_conversation_cmd(std::optional<std::string> title) {
    return history::create_conversation(std::move(title));
}

// Answered from the file's own bytes where the store wrote them.
std::expected<Conversation, std::string> load_conversation_cmd(std::string id) {
    return history::load_conversation(id);
}

// Takes no parameters, so its row reads nothing from the arguments.
std::expected<std::vector<ConversationSummary>, std::string> list_conversations_cmd() {
    return history::list_conversations();
}

// The query is passed unchanged to the store's search.
std::expected<std::vector<ConversationSummary>, std::string> search_conversations_cmd(
    std::string query) {
    return history::search_conversations(query);
}

// Succeeds with no value, which the row encodes as the text "null".
std::expected<void, std::string> rename_conversation_cmd(std::string id, std::string title) {
    return history::rename_conversation(id, std::move(title));
}

// "message" is read as a whole ChatMessage record. If any field fails to read, the call answers
// with invalid_arg before the store is touched.
std::expected<void, std::string> save_message_cmd(std::string conversation_id,
                                                  history::ChatMessage message) {
    return history::save_message(conversation_id, std::move(message));
}

// The store's error text, if any, becomes the command's answer unchanged.
std::expected<void, std::string> delete_conversation_cmd(std::string id) {
    return history::delete_conversation(id);
}

// Only sets the shared state. Nothing is read from or written to the conversation store.
std::expected<void, std::string> set_active_conversation(std::string id, AppState& state) {
    state.active_conversation_id.set(std::move(id));
    return {};
}

// Returns the shared state's current value, which may be none.
std::expected<std::optional<std::string>, std::string> get_active_conversation(AppState& state) {
    return state.active_conversation_id.get();
}

// Needs both the state and the application handle, so its row lists state_param and then
// app_param, in parameter order.
std::expected<void, std::string> send_chat_message(std::string message,
                                                   std::optional<std::string> model,
                                                   AppState& state, shell::App& app) {
    return proxy::send_chat_message(state, app, message, std::move(model));
}

// All three arguments are required. A missing one answers missing_key before any check runs.
std::expected<bool, std::string> validate_api_key(std::string provider, std::string api_key,
                                                  std::string model) {
    return settings::validate_api_key(provider, api_key, model);
}

}  // namespace

// Argument keys use the JSON spelling, so "conversationId" fills `conversation_id`. Each row's
// sources must follow its function's parameter order, because `row` applies the filled values
// positionally.
std::vector<CommandRow> chat_commands() {
    return {
        row("create_conversation_cmd", create_conversation_cmd, opt<std::string>("title")),
        row("load_conversation_cmd", load_conversation_cmd, arg<std::string>("id")),
        row("list_conversations_cmd", list_conversations_cmd),
        row("search_conversations_cmd", search_conversations_cmd, arg<std::string>("query")),
        row("rename_conversation_cmd", rename_conversation_cmd, arg<std::string>("id"),
            arg<std::string>("title")),
        row("save_message_cmd", save_message_cmd, arg<std::string>("conversationId"),
            arg<history::ChatMessage>("message")),
        row("delete_conversation_cmd", delete_conversation_cmd, arg<std::string>("id")),
        row("set_active_conversation", set_active_conversation, arg<std::string>("id"),
            state_param),
        row("get_active_conversation", get_active_conversation, state_param),
        row("send_chat_message", send_chat_message, arg<std::string>("message"),
            opt<std::string>("model"), state_param, app_param),
        row("validate_api_key", validate_api_key, arg<std::string>("provider"),
            arg<std::string>("apiKey"), arg<std::string>("model")),
    };
}

}  // namespace orvane_desktop
