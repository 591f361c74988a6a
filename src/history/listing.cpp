#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/files.h"
#include "history/history.h"
#include "history/reading.h"
#include "json/json.h"
#include "text/utf8.h"

namespace orvane_desktop::history {

namespace {

constexpr std::size_t PREVIEW_BYTES = 100;
constexpr std::string_view JSON_EXTENSION = ".json";

// Only names whose part after the last dot is exactly "json" count; a leading dot alone
// starts a hidden name, not an extension.
bool has_json_extension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// The summary of a file's text, read whole: reading it is what decides whether the file counts.
std::optional<ConversationSummary> summary_of_text(std::string_view text) {
    auto conversation = parse_conversation(text);
    if (!conversation) return std::nullopt;
    return ConversationSummary{
        .id = std::move(conversation->id),
        .title = std::move(conversation->title),
        .created_at = conversation->created_at,
        .updated_at = conversation->updated_at,
        .message_count = conversation->messages.size(),
        .preview = conversation->messages.empty()
                       ? std::string("Empty conversation")
                       : shorten(conversation->messages.back().content, PREVIEW_BYTES),
    };
}

}  // namespace

std::expected<Conversation, std::string> parse_conversation(std::string_view text) {
    return json::read_text<Conversation>(text, {.refuse_duplicate_keys = true});
}

std::string lower_case(std::string_view text) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            ++i;
            continue;
        }
        // Texts here are valid UTF-8 (they came from JSON strings); a stray byte is kept as it is.
        char32_t cp = 0;
        std::size_t len = text::decode_utf8(text, i, cp);
        if (len == 0) {
            out += text[i++];
            continue;
        }
        i += len;
        if (cp == 0x130) {  // capital I with dot above lowers to i and a combining dot
            out += "i\xCC\x87";
            continue;
        }
        text::append_utf8(
            out,
            unicode ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode)) : cp);
    }
    return out;
}

std::expected<std::vector<ConversationSummary>, std::string> list_conversations() {
    auto dir = conversations_dir();
    if (!dir) return std::unexpected(dir.error());
    // The folder stays open for the listing: each file is opened by its name in it.
    files::Fd fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> folder(fd ? ::fdopendir(fd.get()) : nullptr, ::closedir);
    if (!folder)
        return std::unexpected("Failed to read conversations dir: " + files::os_message(errno));
    fd.release();  // the folder's stream owns it now
    // Each file is read as its name comes, by its name in the folder, through one buffer. The
    // bytes are not checked for UTF-8 on their own: reading refuses any text that is not, as
    // JSON outside strings is ASCII and every string is checked as it is read.
    std::vector<ConversationSummary> list;
    std::string text;
    bool temporaries = false;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (!entry) {
            if (errno != 0)
                return std::unexpected("Failed to read entry: " + files::os_message(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (!has_json_extension(name)) {
            temporaries = temporaries || files::is_temporary_name(name);
            continue;
        }
        // Listed by its name, the id every other operation takes: a copied file is a
        // conversation of its own. A name that no operation could take is not listed.
        std::string_view id = name.substr(0, name.size() - JSON_EXTENSION.size());
        if (!is_plain_id(id) || !text::valid_utf8(id)) continue;
        if (!files::read_text_at(::dirfd(folder.get()), entry->d_name, text)) continue;
        auto summary = summary_of_text(text);
        if (!summary) continue;
        summary->id = id;
        list.push_back(std::move(*summary));
    }
    // A save touches only its own file; what a killed writer left behind goes here (or at
    // start). Saves of this process may be writing while a listing runs, so its own stay.
    if (temporaries) files::remove_abandoned_temporaries(::dirfd(folder.get()), false);
    std::stable_sort(list.begin(), list.end(),
                     [](const ConversationSummary& a, const ConversationSummary& b) {
                         return a.updated_at > b.updated_at;
                     });
    return list;
}

std::expected<std::vector<ConversationSummary>, std::string> search_conversations(
    std::string_view query) {
    auto list = list_conversations();
    if (!list) return list;
    const std::string needle = lower_case(query);
    std::erase_if(*list, [&](const ConversationSummary& s) {
        return lower_case(s.title).find(needle) == std::string::npos &&
               lower_case(s.preview).find(needle) == std::string::npos;
    });
    return list;
}

}  // namespace orvane_desktop::history
