// A random source that fails answers its error everywhere random bytes are drawn: no throw,
// no abort, no weaker fallback, and nothing written on the way.
//
// OpenSSL's replaceable random method is the only way to make the system's source fail on
// demand; it is deprecated but still honoured by RAND_bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "random/random.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "sidecar/control.h"
#include "sidecar/sidecar.h"
#include "state/projects.h"
#include "wallet/wallet.h"

using namespace orvane_desktop;

namespace {

// Answers 0 for every request after first queuing an OpenSSL error with the entropy-retrieval
// reason. The check at the end of the test expects the word "entropy" in each error text.
int failing_bytes(unsigned char*, int) {
    ERR_raise(ERR_LIB_RAND, RAND_R_ERROR_RETRIEVING_ENTROPY);
    return 0;
}
// Reports the source as unusable, so a status query fails too.
int failing_status() { return 0; }

// The slots follow RAND_METHOD's order: seed, bytes, cleanup, add, pseudorand, status. Both byte
// slots fail, status reports 0, and the seeding and cleanup slots stay empty.
const RAND_METHOD FAILING_SOURCE = {nullptr, failing_bytes, nullptr,
                                    nullptr, failing_bytes, failing_status};

// While it lives, the system's random source fails; HOME and the data folder point at an
// empty folder of its own.
class FailingRandomSource : public ::testing::Test {
  protected:
    // Records HOME and XDG_DATA_HOME only if they were set, so TearDown can restore them and leave
    // an unset one unset. It then points both at a fresh mkdtemp folder and swaps in the failing
    // source.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* value = ::getenv(name)) saved_env_.emplace_back(name, value);
        char pattern[] = "/tmp/orvane-no-random-XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        working_source_ = RAND_get_rand_method();
        // The previous method is taken first so TearDown can put it back; without it, every later
        // test in this process would draw from the failing source. A failed swap stops SetUp
        // before the test body runs.
        ASSERT_EQ(RAND_set_rand_method(&FAILING_SOURCE), 1);
    }
    void TearDown() override {
        // Restores the working source first. The environment is then unset and refilled from
        // saved_env_, which brings back each variable that existed and leaves the rest absent.
        RAND_set_rand_method(working_source_);
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
        // Removes the whole folder, including anything a draw might have written, so the next test
        // starts empty.
        std::filesystem::remove_all(root_);
    }
    // Every file left under the folder.
    std::set<std::string> files_left() const {
        std::set<std::string> out;
        // Directories are skipped, so folders created along the way are allowed; only files count
        // as written.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            if (!entry.is_directory()) out.insert(entry.path().string());
        return out;
    }
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> saved_env_;
    const RAND_METHOD* working_source_ = nullptr;
};

// Every failing draw's error text must begin with this prefix.
constexpr std::string_view FAILED = "The system's random source failed: ";

template <class T>
std::string error_of(const std::expected<T, std::string>& answer) {
    // Success maps to an empty string, which never starts with FAILED. A draw that unexpectedly
    // succeeds therefore fails the prefix check instead of passing silently.
    return answer ? std::string() : answer.error();
}

}  // namespace

TEST(RandomSource, draws_the_bytes_asked_for_and_new_ones_every_time) {
    // Two 32-byte draws must differ, and a zero-length draw must still succeed.
    auto a = random::bytes(32);
    auto b = random::bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(random::bytes(0));
    auto uuid = random::uuid_v4();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->size(), 36u);
    // In the 36-character 8-4-4-4-12 form, index 8+1+4+1 = 14 is the first digit of the third
    // group, the version digit, so it must be '4'.
    EXPECT_EQ((*uuid)[14], '4');
}

TEST_F(FailingRandomSource, answers_its_error_text_wherever_random_bytes_are_drawn) {
    // The project path lies under root_, so any folder or file the project code creates is caught
    // by files_left.
    AppState state({Project{.id = "p",
                            .name = "P",
                            .path = (root_ / "ws").string(),
                            .created = 0,
                            .last_opened = 0}},
                   ChainSettings{});
    state.active_project_id.set("p");
    // An active project and an agent configuration are set so that start and create_project have
    // something to work with.
    state.agent_config.set(state::AgentConfig{
        .name = "Kavrel", .model = "anthropic/claude-sonnet-4-5", .api_key = "k", .agent_id = {}});

    // Each entry pairs a label for the failure message with a draw that returns its error text, or
    // an empty string on success.
    const std::vector<std::pair<std::string, std::function<std::string()>>> draws = {
        {"random bytes", [] { return error_of(random::bytes(16)); }},
        {"a UUID", [] { return error_of(random::uuid_v4()); }},
        {"the gateway's access token", [] { return error_of(sidecar::generate_token()); }},
        {"the gateway start",
         [&] {
             sidecar::LaunchOptions options;
             // This program path cannot exist, yet the expected error is still the random-source
             // one, so the token is drawn before any launch is tried.
             options.start.program = std::string("/nonexistent/viruzuvi");
             return error_of(sidecar::start(state, options));
         }},
        {"a new wallet key", [] { return error_of(wallet::generate_wallet()); }},
        {"the wallet's salt and nonce",
         [] { return error_of(wallet::encrypt_wallet("0x00", std::string(64, 'a'), "password")); }},
        {"a conversation id", [] { return error_of(history::create_conversation(std::nullopt)); }},
        {"a project id", [&] { return error_of(state::create_project(state, "Kept")); }},
    };
    // Both the fixed prefix and the word "entropy" are checked. An error that starts right but
    // loses the OpenSSL reason still fails.
    for (const auto& [what, draw] : draws) {
        auto error = draw();
        EXPECT_TRUE(error.starts_with(FAILED)) << what << ": " << error;
        EXPECT_NE(error.find("entropy"), std::string::npos) << what << ": " << error;
    }
    // After every draw has failed, nothing is recorded: no gateway handle or configuration, still
    // only the one project, and no file under the folder.
    EXPECT_FALSE(state.gateway_handle.get());
    EXPECT_FALSE(state.gateway_config.get());
    EXPECT_EQ(state.projects.get().size(), 1u);
    EXPECT_EQ(files_left(), std::set<std::string>{});
}
