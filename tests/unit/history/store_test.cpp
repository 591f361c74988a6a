/*
 * Tests the per-user conversation store: each conversation is a JSON file named after its id in a
 * conversations folder under XDG_DATA_HOME, and the history functions create, load, append to,
 * rename, delete, list and search these files. The fixture points XDG_DATA_HOME at a fresh
 * temporary folder for each test and restores it afterwards, so every test starts with no files.
 * Tests place hand-written files with put and stored to reach forms the store would never write
 * itself. They then check that listing agrees with loading the whole file, that ids cannot leave
 * the folder, and that saves match the general JSON writer byte for byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "files/files.h"
#include "history/history.h"
#include "history/reading.h"

using namespace orvane_desktop;
namespace fs = std::filesystem;

namespace {

// Returns the error text of a failed outcome and an empty string on success, so one EXPECT_EQ
// checks both that the call failed and its message.
template <class T>
std::string error_of(const std::expected<T, std::string>& outcome) {
    return outcome ? std::string() : outcome.error();
}

// Each test gets its own per-user data folder.
class ConversationStore : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so separate tests and concurrent
    // runs never share files. Anything left from an earlier run is removed first.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("orvane-history-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Keeps the earlier XDG_DATA_HOME for TearDown, because setenv changes it for the whole
        // process.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    // Restores the earlier state exactly: a saved value is set again, and with none the variable
    // is unset rather than left pointing at the deleted folder.
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
    }

    // The folder where the store is expected to keep conversation files under XDG_DATA_HOME.
    fs::path folder() const { return root_ / "orvane-desktop" / "conversations"; }
    // Dereferences the read without checking it, so it must only be used on files the test knows
    // exist.
    std::string file_text(const std::string& id) const {
        return *files::read_text(folder() / (id + ".json"));
    }
    // Creates the folder, then writes the raw bytes under any name, so a test can place valid or
    // broken text where the store will look.
    void put(const std::string& name, const std::string& text) const {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << text;
    }
    // Builds a compact record with keys in the order id, title, created_at, updated_at, messages.
    // created_at is always 1, and project_id and distro are left out. For example, stored("a", 30)
    // gives {"id":"a","title":"T","created_at":1,"updated_at":30,"messages":[]}.
    static std::string stored(const std::string& id, std::uint64_t updated,
                              const std::string& title = "T", const std::string& messages = "[]") {
        return R"({"id":")" + id + R"(","title":")" + title + R"(","created_at":1,"updated_at":)" +
               std::to_string(updated) + R"(,"messages":)" + messages + "}";
    }
    // A user message with a fixed id and timestamp and no optional parts, so only its content
    // varies.
    static history::ChatMessage message(std::string content) {
        return {.id = "m",
                .role = "user",
                .content = std::move(content),
                .timestamp = 5,
                .model = std::nullopt,
                .tool_calls = std::nullopt,
                .attachments = std::nullopt};
    }
    // Keeps the list's order, which several tests compare as a whole.
    static std::vector<std::string> ids(const std::vector<ConversationSummary>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.id);
        return out;
    }

    fs::path root_;
    // Empty when XDG_DATA_HOME was unset before the test.
    std::optional<std::string> saved_;
};

}  // namespace

// The id must be "conv-" and a lowercase version-4 UUID, since the third group starts with 4. The
// file is compared byte for byte: a two-space indent, keys in a fixed order, and project_id and
// distro written as null though never set.
TEST_F(ConversationStore, creates_an_untitled_conversation_in_its_own_pretty_file) {
    auto created = history::create_conversation(std::nullopt);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(std::regex_match(
        created->id,
        std::regex("conv-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << created->id;
    EXPECT_EQ(created->title, "New Conversation");
    EXPECT_EQ(created->created_at, created->updated_at);
    EXPECT_GT(created->created_at, 1700000000u);
    EXPECT_EQ(file_text(created->id),
              "{\n  \"id\": \"" + created->id +
                  "\",\n  \"title\": \"New Conversation\",\n  \"created_at\": " +
                  std::to_string(created->created_at) +
                  ",\n  \"updated_at\": " + std::to_string(created->updated_at) +
                  ",\n  \"messages\": [],\n  \"project_id\": null,\n  \"distro\": null\n}");
    auto loaded = history::load_conversation(created->id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title, "New Conversation");

    // An empty title survives the first message, showing that only the default title is replaced
    // by message text.
    auto empty_title = history::create_conversation(std::string());
    ASSERT_TRUE(empty_title);
    ASSERT_TRUE(history::save_message(empty_title->id, message("hello")));
    EXPECT_EQ(history::load_conversation(empty_title->id)->title, "")
        << "only the default title is replaced";
}

// Titles are cut to 50 bytes plus "..." and never inside a UTF-8 character. 49 'a' plus a 4-byte
// character is 53 bytes, and the cut at 50 would split the character, so it falls back to 49. 48
// 'a' plus the 2-byte é is exactly 50 bytes and stays whole. An empty first message leaves an
// empty title.
TEST_F(ConversationStore, names_a_conversation_after_its_first_message) {
    const std::string four_byte = "\xF0\x9F\x98\x80";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(50, 'a'), std::string(50, 'a')},
        {std::string(51, 'a'), std::string(50, 'a') + "..."},
        {std::string(49, 'a') + four_byte, std::string(49, 'a') + "..."},
        {std::string(48, 'a') + "\xC3\xA9", std::string(48, 'a') + "\xC3\xA9"},
        {"", ""},
    };
    for (const auto& [content, title] : cases) {
        auto created = history::create_conversation(std::string("New Conversation"));
        ASSERT_TRUE(created);
        ASSERT_TRUE(history::save_message(created->id, message(content)));
        EXPECT_EQ(history::load_conversation(created->id)->title, title) << content;
        ASSERT_TRUE(history::save_message(created->id, message("second")));
        EXPECT_EQ(history::load_conversation(created->id)->title, title)
            << "the second message keeps the title";
    }

    // Matching the default title is case-sensitive, so "new conversation" is kept as the title.
    auto cased = history::create_conversation(std::string("new conversation"));
    ASSERT_TRUE(history::save_message(cased->id, message("hello")));
    EXPECT_EQ(history::load_conversation(cased->id)->title, "new conversation");
}

// The hand-written file has an unknown "extra" key and one message in array form. After an append
// the file is rewritten: extra is dropped and the array-form message is written as an object.
// project_id survives, created_at stays 3 and updated_at moves past 4.
TEST_F(ConversationStore, appends_messages_unchanged_and_keeps_other_fields) {
    put("c1.json",
        R"({"id":"c1","title":"Kept","created_at":3,"updated_at":4,"project_id":"p","distro":"d",
        "extra":{"dropped":true},"messages":[["m0","user","array form",1,null,null,null]]})");
    history::ChatMessage full{
        .id = "m1",
        .role = "assistant",
        .content = "hi",
        .timestamp = 9,
        .model = "gpt",
        .tool_calls = std::vector<ToolCallRecord>{{"t", std::nullopt, nullptr, "r", 12}},
        .attachments = std::vector<Attachment>{{"a.png", "/x/a.png", "image/png", 10}}};
    ASSERT_TRUE(history::save_message("c1", full));
    auto loaded = history::load_conversation("c1");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->title, "Kept");
    EXPECT_EQ(loaded->created_at, 3u);
    EXPECT_GT(loaded->updated_at, 4u);
    EXPECT_EQ(loaded->project_id, "p");
    ASSERT_EQ(loaded->messages.size(), 2u);
    EXPECT_EQ(loaded->messages[0].content, "array form");
    // The ToolCallRecord was built with nullptr as its args, which must come back as JSON null.
    EXPECT_TRUE(loaded->messages[1].tool_calls->at(0).args.is_null());
    std::string text = file_text("c1");
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"id\": \"m0\""), std::string::npos)
        << "the array-form message is written as an object";
    EXPECT_NE(text.find("\"mime_type\": \"image/png\""), std::string::npos);
    // The rewritten file ends at its closing brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
}

// An unknown id gives "Conversation <id> not found" for load, save and rename alike.
TEST_F(ConversationStore, reports_missing_unreadable_and_malformed_conversations) {
    EXPECT_EQ(history::load_conversation("nope").error(), "Conversation nope not found");
    EXPECT_EQ(history::save_message("nope", message("x")).error(), "Conversation nope not found");
    EXPECT_EQ(history::rename_conversation("nope", "t").error(), "Conversation nope not found");
    EXPECT_FALSE(fs::exists(folder() / "nope.json")) << "a failed append creates no file";

    // JSON that lacks a field or repeats a key gives "Failed to parse conversation:". Bytes that
    // are not UTF-8, or a folder in the file's place, give "Failed to read conversation:".
    put("bad.json", "{\"id\":\"bad\"}");
    EXPECT_TRUE(history::load_conversation("bad").error().starts_with(
        "Failed to parse conversation: missing field `title`"));
    // Inserting at index 1, just after the opening brace, puts a second "title" key ahead of the
    // one stored writes.
    put("dup.json", stored("dup", 1).replace(1, 0, "\"title\":\"x\","));
    EXPECT_TRUE(
        history::load_conversation("dup").error().starts_with("Failed to parse conversation: "))
        << "a repeated key";
    // A lone 0xE9 byte is not valid UTF-8.
    put("latin.json", stored("latin", 1, "caf\xE9"));
    EXPECT_TRUE(
        history::load_conversation("latin").error().starts_with("Failed to read conversation: "));
    fs::create_directories(folder() / "dir.json");
    EXPECT_TRUE(
        history::load_conversation("dir").error().starts_with("Failed to read conversation: "));
}

// Each id climbs out of the folder, names a path, is empty or a dot name, or holds a NUL; the NUL
// id has an explicit length of 3 so the NUL stays. All four operations must refuse every id with
// "Invalid conversation id" and leave both decoy files as written.
TEST_F(ConversationStore, refuses_conversation_ids_that_leave_the_folder) {
    fs::create_directories(root_ / "orvane-desktop");
    std::ofstream(root_ / "orvane-desktop" / "x.json") << stored("x", 1);
    std::ofstream(root_ / "outside.json") << stored("outside", 1);
    for (const std::string& id : std::vector<std::string>{
             "../x", "a/b", "..", ".", "", (root_ / "outside").string(), std::string("a\0b", 3)}) {
        EXPECT_EQ(error_of(history::load_conversation(id)), "Invalid conversation id") << id;
        EXPECT_EQ(error_of(history::save_message(id, message("m"))), "Invalid conversation id")
            << id;
        EXPECT_EQ(error_of(history::rename_conversation(id, "t")), "Invalid conversation id") << id;
        EXPECT_EQ(error_of(history::delete_conversation(id)), "Invalid conversation id") << id;
    }
    EXPECT_EQ(*files::read_text(root_ / "orvane-desktop" / "x.json"), stored("x", 1));
    EXPECT_EQ(*files::read_text(root_ / "outside.json"), stored("outside", 1));

    // A stored record naming a foreign file is saved to its own file all the same.
    put("evil.json", stored("../x", 1));
    // The record's own id "../x" plays no part in where it is saved. The file is written under the
    // id it was opened with.
    ASSERT_TRUE(history::save_message("evil", message("m")));
    EXPECT_EQ(history::load_conversation("evil")->messages.size(), 1u);
    EXPECT_EQ(*files::read_text(root_ / "orvane-desktop" / "x.json"), stored("x", 1));
}

// Two files hold the same inner id. Listing gives both file names, and loading reports the file
// name as the id. Save, rename and delete act only on the file named, leaving "inner.json"
// untouched.
TEST_F(ConversationStore, keeps_a_file_whose_inner_id_differs_as_a_conversation_of_its_name) {
    put("inner.json", stored("inner", 1, "Original"));
    put("file-name.json", stored("inner", 2, "Copy"));
    auto list = history::list_conversations();
    ASSERT_TRUE(list);
    // file-name comes first because its updated_at of 2 is newer than inner's 1.
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"file-name", "inner"}));
    EXPECT_EQ(history::load_conversation("file-name")->id, "file-name");
    ASSERT_TRUE(history::save_message("file-name", message("m")));
    ASSERT_TRUE(history::rename_conversation("file-name", "Renamed"));
    EXPECT_EQ(file_text("inner"), stored("inner", 1, "Original")) << "never written over";
    auto copy = history::load_conversation("file-name");
    EXPECT_EQ(copy->title, "Renamed");
    EXPECT_EQ(copy->messages.size(), 1u);
    EXPECT_NE(file_text("file-name").find("\"id\": \"file-name\""), std::string::npos)
        << "the file is saved under its own name";
    ASSERT_TRUE(history::delete_conversation("file-name"));
    EXPECT_EQ(file_text("inner"), stored("inner", 1, "Original"));
}

// Every pairing of an inner id shorter, longer or equal to the file name must load with the file
// name as its id and all 200 messages.
TEST_F(ConversationStore, answers_a_long_copied_conversation_under_its_file_name) {
    // The file's name, its id, may be far longer or shorter than the id it holds.
    Conversation long_one{.id = "x",
                          .title = "Long \"one\"",
                          .created_at = 1,
                          .updated_at = 2,
                          .messages = {},
                          .project_id = "p",
                          .distro = std::nullopt};
    for (int i = 0; i < 200; ++i) long_one.messages.push_back(message("text " + std::to_string(i)));
    const std::string short_name = "s";
    const std::string long_name(200, 'n');
    for (const std::string& inner : {short_name, long_name, std::string("x")}) {
        long_one.id = inner;
        const std::string text = json::to_pretty(long_one).value();
        for (const std::string& name : {short_name, long_name}) {
            put(name + ".json", text);
            auto loaded = history::load_conversation(name);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded->id, name) << inner.size() << " inside, " << name.size() << " named";
            EXPECT_EQ(loaded->messages.size(), long_one.messages.size());
        }
    }
}

// "..json" would need the id "." and "...json" the id "..", and the third name is not UTF-8. No
// operation accepts these ids, so listing skips them and shows only "ok".
TEST_F(ConversationStore, lists_no_file_whose_name_no_operation_could_take) {
    put("..json", stored("dot", 1));
    put("...json", stored("dots", 1));
    put("caf\xE9.json", stored("latin-name", 1));
    put("ok.json", stored("ok", 1));
    EXPECT_EQ(ids(*history::list_conversations()), std::vector<std::string>{"ok"});
}

TEST_F(ConversationStore, renames_and_deletes) {
    auto created = history::create_conversation(std::nullopt);
    // The title is stored exactly as given, with its surrounding spaces and non-ASCII letters.
    ASSERT_TRUE(history::rename_conversation(created->id, "  Trip to Ávila  "));
    EXPECT_EQ(history::load_conversation(created->id)->title, "  Trip to Ávila  ");
    ASSERT_TRUE(history::delete_conversation(created->id));
    EXPECT_EQ(history::load_conversation(created->id).error(),
              "Conversation " + created->id + " not found");
    EXPECT_TRUE(history::delete_conversation(created->id)) << "deleting what is gone succeeds";
}

// Listing an empty store creates the folder and returns nothing. Only lowercase ".json" names with
// a non-empty stem are listed; files that fail to parse or read, and a folder named like a file,
// are skipped without failing the listing. Order is newest updated_at first.
TEST_F(ConversationStore, lists_readable_conversations_newest_first_keeping_ties_in_folder_order) {
    EXPECT_EQ(history::list_conversations()->size(), 0u);
    EXPECT_TRUE(fs::is_directory(folder())) << "listing creates the folder";
    put("a.json", stored("a", 30));
    put("b.json", stored("b", 10));
    put("c.json", stored("c", 20));
    put("t1.json", stored("t1", 20));
    put("t2.json", stored("t2", 20));
    for (const auto& skipped : {"x.txt", "X.JSON", ".json", "y.json.tmp-1-1"})
        put(skipped, stored("skipped", 99));
    put("broken.json", "{");
    put("missing.json", R"({"id":"missing"})");
    put("latin.json", stored("latin", 99, "caf\xE9"));
    fs::create_directories(folder() / "folder.json");

    auto list = history::list_conversations();
    ASSERT_TRUE(list) << list.error();
    // c, t1 and t2 share updated_at 20. Equal timestamps keep directory order, so the expected
    // order is read back from the iterator rather than assumed.
    std::vector<std::string> ties;
    for (const auto& entry : fs::directory_iterator(folder())) {
        auto name = entry.path().filename().string();
        if (name == "c.json" || name == "t1.json" || name == "t2.json")
            ties.push_back(name.substr(0, name.size() - 5));
    }
    std::vector<std::string> expected = {"a"};
    expected.insert(expected.end(), ties.begin(), ties.end());
    expected.push_back("b");
    EXPECT_EQ(ids(*list), expected);
}

// The preview is the last message, cut at 100 bytes plus "..." and never inside a character. 99
// 'p' plus the 2-byte é is 101 bytes, so the cut falls back to 99. updated_at 10 - i makes list
// order follow the cases, and "empty", at 1, comes last.
TEST_F(ConversationStore, previews_the_last_message_cut_to_100_bytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(100, 'p'), std::string(100, 'p')},
        {std::string(101, 'p'), std::string(100, 'p') + "..."},
        {std::string(99, 'p') + "\xC3\xA9", std::string(99, 'p') + "..."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string messages =
            R"([{"id":"1","role":"u","content":"first","timestamp":1},{"id":"2","role":"u","content":")" +
            cases[i].first + R"(","timestamp":1}])";
        put("p" + std::to_string(i) + ".json",
            stored("p" + std::to_string(i), 10 - i, "T", messages));
    }
    put("empty.json", stored("empty", 1));
    auto list = history::list_conversations();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ((*list)[i].preview, cases[i].second);
        EXPECT_EQ((*list)[i].message_count, 2u);
    }
    EXPECT_EQ((*list)[3].preview, "Empty conversation");
    EXPECT_EQ((*list)[3].message_count, 0u);
}

// Each case is put alone in the folder. If loading fails, the listing must be empty; otherwise the
// listing's summary must equal one built from the whole load. The same conversation rewritten in
// the store's pretty form must then list the same.
TEST_F(ConversationStore, lists_every_file_as_reading_it_whole_would) {
    // The listing reads a file without keeping its messages; what it answers must be what
    // loading the whole file gives, for every file, and a file that does not load is not listed.
    auto m = [](const std::string& content, const std::string& rest = "") {
        return R"({"id":"m","role":"u","content":)" + content + R"(,"timestamp":1)" + rest + "}";
    };
    auto two = [&](const std::string& first, const std::string& last) {
        return "[" + first + "," + last + "]";
    };
    // args is nested depth arrays deep inside the tool call, message, messages and conversation.
    // 124 is listed and 125 is not, so the limit on args falls between those two depths.
    auto nested = [](int depth) {
        return R"(,"tool_calls":[{"tool_name":"t","args":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}]";
    };
    const std::string ok = m(R"("fine")");
    const std::string whole = stored("c", 7, "T", two(ok, m(R"("last")")));
    struct Case {
        std::string text;
        bool listed;
    };
    // Cases cover escapes and surrogate pairs, lone surrogates, content of the wrong type, and
    // brackets inside strings in values that are not kept. They also cover missing or repeated
    // keys, an escaped key name, array forms, and negative, overflowing or fractional timestamps.
    // Raw non-UTF-8 or tab bytes, truncation, trailing bytes and a byte-order mark are covered
    // too. The 98-, 99- and 100-character contents put the 100-byte preview cut right at a
    // character made from an escape.
    const std::vector<Case> cases = {
        {stored("c", 7, "T", two(ok, m(R"("q\"b\\s\/n\n t\t u\u00e9 \u20ac")"))), true},
        {stored("c", 7, "T", two(ok, m(R"("smile \ud83d\ude00 end")"))), true},
        {stored("c", 7, "T", two(ok, m("\"" + std::string(98, 'a') + R"(\ud83d\ude00")"))), true},
        {stored("c", 7, "T", two(ok, m("\"" + std::string(99, 'a') + R"(\u00e9")"))), true},
        {stored("c", 7, "T", two(ok, m("\"" + std::string(100, 'a') + "\""))), true},
        {stored("c", 7, "T", two(m(R"("lone \ud83d here")"), ok)), false},
        {stored("c", 7, "T", two(ok, m(R"("trail \ude00")"))), false},
        {stored("c", 7, "T", two(m("42"), ok)), false},
        {stored("c", 7, "T", two(ok, m("null"))), false},
        {stored("c", 7, "T", two(ok, m(R"(["not","text"])"))), false},
        {stored(
             "c", 7, "T",
             two(m(R"("a")",
                   R"(,"tool_calls":[{"tool_name":"t","args":{"s":"]}\"[{","l":[1,{"z":"}]"}]}}])"),
                 m(R"("b")", R"(,"extra":{"k":["]","}",{"\"":"["}]},"model":null)"))),
         true},
        {stored("c", 7, "T", two(ok, m(R"("b")", R"(,"model":null,"attachments":null)"))), true},
        {stored("c", 7, "T", two(R"({"id":"m","role":"u","timestamp":1})", ok)), false},
        {stored("c", 7, "T", two(ok, R"({"id":"m","role":"u","content":"x"})")), false},
        {stored("c", 7, "T", two(ok, m(R"("b")", R"(,"content":"again")"))), false},
        {stored("c", 7, "T", two(m(R"("b")", R"(,"x":1,"x":2)"), ok)), false},
        {stored("c", 7, "T",
                two(m(R"("b")", R"(,"tool_calls":[{"tool_name":"t","args":{"k":1,"k":2}}])"), ok)),
         false},
        {stored("c", 7, "T",
                two(ok, R"({"id":"m","role":"u","cont\u0065nt":"escaped key","timestamp":1})")),
         true},
        {stored("c", 7, "T", two(ok, R"(["m","u","array form",1,null,null,null])")), true},
        {stored("c", 7, "T", two(R"(["m","u","array form",1,null,null,null])", ok)), true},
        {R"(["c","T",1,7,[["m","u","all arrays",1,null,null,null]],null,null])", true},
        {stored("c", 7, "T", two(ok, m(R"("neg")", R"(,"timestamp":-1)"))), false},
        {stored("c", 7, "T", two(m(R"("big")", R"(,"timestamp":18446744073709551616)"), ok)),
         false},
        {stored("c", 7, "T", two(m(R"("frac")", R"(,"timestamp":1.0)"), ok)), false},
        {stored("c", 7, "T", two(ok, m(R"("b")", R"(,"model":7)"))), false},
        {stored("c", 7, "T", two(ok, m(R"("b")", R"(,"tool_calls":[{"tool_name":"t"}])"))), false},
        {stored("c", 7, "T",
                two(ok, m(R"("b")", R"(,"tool_calls":[{"tool_name":"t","args":null}])"))),
         true},
        {stored("c", 7, "T", two(m("\"caf\xE9\""), ok)), false},
        {stored("c", 7, "T", two(m(R"("b")", ",\"note\":\"caf\xE9\""), ok)), false},
        {stored("c", 7, "T", two(m("\"tab\there\""), ok)), false},
        {stored("c", 7, "T", two(ok, m(R"("b")", nested(120)))), true},
        {stored("c", 7, "T", two(ok, m(R"("b")", nested(124)))), true},
        {stored("c", 7, "T", two(ok, m(R"("b")", nested(125)))), false},
        {stored("c", 7, "T", "null"), false},
        {stored("c", 7, "T", "{}"), false},
        {stored("c", 7, "T", "[]"), true},
        {whole.substr(0, whole.size() - 1), false},
        {whole.substr(0, whole.size() / 2), false},
        {whole + " \n\t", true},
        {whole + ",", false},
        {"\xEF\xBB\xBF" + whole, false},
        {whole.substr(0, whole.size() - 1) + R"(,"project_id":"p","distro":null,"more":[1]})",
         true},
        {whole.substr(0, whole.size() - 1) + R"(,"project_id":5})", false},
        {whole.substr(0, whole.size() - 1) + R"(,"title":"twice"})", false},
    };
    for (const auto& [text, listed] : cases) {
        // Clearing the folder each time keeps the listing to this one file.
        fs::remove_all(folder());
        put("case.json", text);
        auto list = history::list_conversations();
        ASSERT_TRUE(list) << list.error();
        auto loaded = history::load_conversation("case");
        ASSERT_EQ(loaded.has_value(), listed) << text;
        if (!loaded) {
            EXPECT_TRUE(list->empty()) << "a file that does not load is not listed: " << text;
            continue;
        }
        ASSERT_EQ(list->size(), 1u) << text;
        // The summary loading would give: the count and a preview shortened to 100 bytes, or
        // "Empty conversation" with no messages.
        ConversationSummary whole_reading{
            .id = loaded->id,
            .title = loaded->title,
            .created_at = loaded->created_at,
            .updated_at = loaded->updated_at,
            .message_count = loaded->messages.size(),
            .preview = loaded->messages.empty()
                           ? "Empty conversation"
                           : history::shorten(loaded->messages.back().content, 100),
        };
        const std::string expected = json::to_compact(whole_reading).value();
        EXPECT_EQ(json::to_compact(list->front()).value(), expected) << text;
        // The same conversation as the store writes it is listed alike.
        const std::string pretty = json::to_pretty(*loaded).value();
        put("case.json", pretty);
        auto pretty_list = history::list_conversations();
        ASSERT_TRUE(pretty_list);
        ASSERT_EQ(pretty_list->size(), 1u) << pretty;
        EXPECT_EQ(json::to_compact(pretty_list->front()).value(), expected) << pretty;
    }
}

// Starts from the store's own pretty text and changes one spot each time. Every variant must list
// exactly when it loads, and with the same summary. The changes include an escape, a leading zero,
// a sign, tabs, a repeated key, wrong types, cut UTF-8, a trailing newline and a lost bracket.
TEST_F(ConversationStore, lists_files_nearly_in_the_stored_form_as_reading_them_whole_would) {
    auto m = [](const std::string& id, const std::string& content) {
        return history::ChatMessage{.id = id,
                                    .role = "assistant",
                                    .content = content,
                                    .timestamp = 9,
                                    .model = "m",
                                    .tool_calls = std::nullopt,
                                    .attachments = std::nullopt};
    };
    Conversation c{
        .id = "c",
        .title = "T\u00e9",
        .created_at = 1,
        .updated_at = 7,
        .messages = {m("1", "first"), m("2", std::string(120, 'x') + " \xC3\x84 \"last\"")},
        .project_id = "p",
        .distro = std::nullopt};
    const std::string pretty = json::to_pretty(c).value();
    // rfind edits the last match, which lies in the second message, the one the preview comes
    // from. Each edit works on a copy, so pretty stays the base for the next variant.
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto at = pretty.rfind(from);
        EXPECT_NE(at, std::string::npos) << from;
        return std::string(pretty).replace(at, from.size(), to);
    };
    const std::vector<std::string> texts = {
        pretty,
        replaced("\"last\\\"", "\"l\\u0061st\\\""),  // an escape the writer does not use
        replaced("\"timestamp\": 9", "\"timestamp\": 09"),
        replaced("\"timestamp\": 9", "\"timestamp\": -9"),
        replaced("\n      \"model\"", "\n\t\"model\""),
        replaced("\"model\": \"m\"", "\"model\": \"m\",\n      \"model\": null"),
        replaced("\"model\": \"m\"", "\"model\": 5"),
        replaced("\xC3\x84", "\xC3"),
        replaced("\"project_id\": \"p\"", "\"project_id\": 1"),
        replaced("\"project_id\": \"p\"", "\"project_id\": \"\xC3\""),
        replaced("\"distro\": null", "\"distro\": \"d\""),
        replaced("\n}", "\n}\n"),
        replaced("\n  ],", "\n  ,"),
        replaced("\"1\"", "\"\\u0031\""),
    };
    for (const auto& text : texts) {
        put("case.json", text);
        auto list = history::list_conversations();
        ASSERT_TRUE(list);
        auto loaded = history::load_conversation("case");
        ASSERT_EQ(list->size(), loaded ? 1u : 0u) << text;
        if (!loaded) continue;
        // The id must be "case", the file name, whatever the text holds.
        ConversationSummary whole_reading{
            .id = "case",
            .title = loaded->title,
            .created_at = loaded->created_at,
            .updated_at = loaded->updated_at,
            .message_count = loaded->messages.size(),
            .preview = history::shorten(loaded->messages.back().content, 100),
        };
        EXPECT_EQ(json::to_compact(list->front()).value(), json::to_compact(whole_reading).value())
            << text;
    }
}

// Titles and previews are compared after lower-casing both, so "äPFEL" finds "Äpfel" and "æg"
// finds "ÆGIR". Only the preview of the last message is searched, so b's needle in an earlier
// message is missed. So is d's needle past the first 100 bytes, though the "..." the cut adds is
// searchable. An empty query matches all in list order.
TEST_F(ConversationStore, searches_titles_then_previews_ignoring_case) {
    auto msgs = [](const std::string& first, const std::string& last) {
        return R"([{"id":"1","role":"u","content":")" + first +
               R"(","timestamp":1},{"id":"2","role":"u","content":")" + last +
               R"(","timestamp":1}])";
    };
    put("a.json", stored("a", 5, "Äpfel und Birnen"));
    put("b.json", stored("b", 4, "Other", msgs("needle only here", "plain")));
    put("c.json", stored("c", 3, "Third", msgs("x", "the ÆGIR saga")));
    put("d.json", stored("d", 2, "Fourth", msgs("x", std::string(100, 'z') + " hidden needle")));

    auto found = [](std::string_view q) { return ids(*history::search_conversations(q)); };
    EXPECT_EQ(found("äPFEL"), std::vector<std::string>{"a"});
    EXPECT_EQ(found("æg"), std::vector<std::string>{"c"});
    EXPECT_EQ(found("needle"), std::vector<std::string>{})
        << "earlier messages and text past the preview are not searched";
    EXPECT_EQ(found("..."), std::vector<std::string>{"d"});
    EXPECT_EQ(found(""), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(found(" saga"), std::vector<std::string>{"c"});
    EXPECT_EQ(found("saga "), std::vector<std::string>{}) << "the query is not trimmed";
}

TEST(TextCutting, cuts_on_character_boundaries_and_lowers_every_letter) {
    EXPECT_EQ(history::shorten("abc", 3), "abc");
    EXPECT_EQ(history::shorten("abcd", 3), "abc...");
    EXPECT_EQ(history::shorten("a\xE2\x82\xAC", 3), "a...");
    EXPECT_EQ(history::lower_case("ÀÉÎ Ж İ ABC"), "àéî ж i\xCC\x87 abc");
}

// Temporary files carry a process id and a counter. Listing removes one whose process no longer
// runs, but keeps one whose process runs and every file of this process. A save leaves all of them
// alone.
TEST_F(ConversationStore, removes_temporary_files_of_writers_that_are_gone_at_the_next_listing) {
    pid_t child = ::fork();
    // The child leaves at once through _exit, so the copied test state runs no exit handlers.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);  // its process id now names no running writer

    auto created = history::create_conversation(std::nullopt);
    const std::string abandoned = ".orvane-tmp-" + std::to_string(child) + "-1";
    // The parent of the test process is running, so its id names a live writer.
    const std::string running = ".orvane-tmp-" + std::to_string(::getppid()) + "-1";
    put(abandoned, "{\"id\":");
    put(running, "{\"id\":");
    ASSERT_TRUE(history::save_message(created->id, message("m")));
    EXPECT_TRUE(fs::exists(folder() / abandoned)) << "a save touches its own file only";
    EXPECT_EQ(history::list_conversations()->size(), 1u) << "temporary files are never listed";
    EXPECT_FALSE(fs::exists(folder() / abandoned));
    EXPECT_TRUE(fs::exists(folder() / running)) << "a running writer's file is left alone";
    // This process's own id with a counter no save has reached yet, which listing must still keep.
    const std::string own = ".orvane-tmp-" + std::to_string(::getpid()) + "-999999";
    put(own, "{\"id\":");
    history::list_conversations();
    EXPECT_TRUE(fs::exists(folder() / own)) << "this process's saves may be under way";
}

// After each save the file must equal the general writer's pretty dump of what loads back, and
// to_pretty must give the same bytes. The messages cover every ASCII byte, multibyte text with
// line and paragraph separators, long fenced text, and text that looks like JSON structure. They
// also cover the UINT64_MAX timestamp, tool args with unsorted keys, floats and empty containers,
// and empty lists set beside absent ones.
TEST_F(ConversationStore, writes_awkward_messages_byte_for_byte_as_the_general_writer_does) {
    std::string ascii;
    // Every ASCII byte from 1 to 127; NUL is left out.
    for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
    std::string fenced;
    for (int i = 0; i < 2000; ++i) fenced += "line " + std::to_string(i) + " `code` \"q\" Ä\n";
    auto tool = [](json::Value args) {
        return std::vector<ToolCallRecord>{{"search", "web", std::move(args), "found", 0}};
    };
    auto plain = [](std::string id, std::string role, std::string content,
                    std::uint64_t timestamp) {
        return history::ChatMessage{.id = std::move(id),
                                    .role = std::move(role),
                                    .content = std::move(content),
                                    .timestamp = timestamp,
                                    .model = std::nullopt,
                                    .tool_calls = std::nullopt,
                                    .attachments = std::nullopt};
    };
    auto with_tools = [&](std::string id, std::optional<std::vector<ToolCallRecord>> tools) {
        auto m = plain(std::move(id), "assistant", "tools", 8);
        m.tool_calls = std::move(tools);
        return m;
    };
    auto full = plain("max", "assistant", "everything", UINT64_MAX);
    full.model = "anthropic/claude-sonnet-4-5";
    full.tool_calls = tool(json::Value::parse(
        R"({"b":1,"a":[1.5,-2,"x\n",null,{},[]],"c":{"nested":[true,false]},"e":1e300})"));
    full.attachments = std::vector<Attachment>{{"a \"b\".png", "/x/ä.png", "image/png", 10}};
    auto empty_lists = with_tools("empty lists", std::vector<ToolCallRecord>{});
    empty_lists.attachments = std::vector<Attachment>{};
    const std::vector<history::ChatMessage> awkward = {
        plain("", "", "", 0),
        plain("q", "user", "say \"hi\" \\ back / slash", 1),
        plain("c", "user", "\x01\x1f\x7f\b\f\n\r\t end", 2),
        plain("every ascii", "user", ascii, 3),
        plain("ünï", "ассистент", "Ávila 😀 中文 \u2028\u2029", 4),
        plain("long", "assistant", "```\n" + fenced + "```", 5),
        plain("brackets", "user", "\n  ]\n}\n  ],", 6),
        full,
        empty_lists,
        with_tools("null args", tool(nullptr)),
        with_tools("text args", tool("s")),
        with_tools("colons",
                   tool(json::Value::parse(
                       R"({"k\": ": ["a\": b", "\\", ": ", {"\\": "\\\": "}], "z": {}})"))),
        plain("colon", "user", "key\": value\n  \"k\": v", 9),
    };
    auto created = history::create_conversation(std::string("Tïtle \"quoted\"\n"));
    ASSERT_TRUE(created);
    for (const auto& m : awkward) {
        ASSERT_TRUE(history::save_message(created->id, m));
        auto loaded = history::load_conversation(created->id);
        ASSERT_TRUE(loaded) << loaded.error();
        const std::string file = file_text(created->id);
        ASSERT_EQ(file, json::dump_pretty(json::to_json(*loaded)).value()) << m.id;
        EXPECT_EQ(json::to_pretty(*loaded).value(), file);
    }
    // Renaming rewrites the whole file, which must still match the general writer with every
    // message kept.
    ASSERT_TRUE(history::rename_conversation(created->id, "Renamed \\ again"));
    auto loaded = history::load_conversation(created->id);
    EXPECT_EQ(loaded->messages.size(), awkward.size());
    EXPECT_EQ(file_text(created->id), json::dump_pretty(json::to_json(*loaded)).value());
}

// Files in forms the store would not write must load: escaped characters, array-form messages,
// unknown keys, unsorted args keys, extra whitespace and tab indents. After one append the whole
// file must be rewritten in the general writer's pretty form.
TEST_F(ConversationStore, reads_and_rewrites_files_in_any_other_form_by_the_general_rules) {
    const std::string m = R"({"id":"m","role":"u","content":"caf\u00e9 \/","timestamp":1})";
    // The pretty text of stored("x", 1), used as the base for the whitespace and indent variants.
    const std::string pretty_form =
        json::to_pretty(*json::read_text<Conversation>(stored("x", 1))).value();
    const std::vector<std::string> others = {
        stored("x", 1, "T", "[" + m + "]"),
        stored("x", 1, "T", R"([["m","u","array form",1,null,null,null]])"),
        stored("x", 1, "T", R"([{"id":"m","role":"u","content":"\u001F","timestamp":1}])"),
        stored("x", 1, "T", R"([{"id":"m","role":"u","content":"c","timestamp":1,"extra":2}])"),
        stored(
            "x", 1, "T",
            R"([{"id":"m","role":"u","content":"c","timestamp":1,"tool_calls":[{"tool_name":"t","args":{"z":1,"a":2}}]}])"),
        pretty_form + "\n",
        " " + pretty_form,
        pretty_form.substr(0, pretty_form.size() - 1) + "  }",
        std::regex_replace(pretty_form, std::regex("  "), "\t"),
    };
    for (const auto& text : others) {
        put("other.json", text);
        auto loaded = history::load_conversation("other");
        ASSERT_TRUE(loaded) << text;
        ASSERT_TRUE(history::save_message("other", message("appended")));
        auto again = history::load_conversation("other");
        EXPECT_EQ(again->messages.size(), loaded->messages.size() + 1);
        EXPECT_EQ(file_text("other"), json::dump_pretty(json::to_json(*again)).value()) << text;
    }
}
