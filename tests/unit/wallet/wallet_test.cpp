/*
 * Tests the wallet module's key import and generation, password encryption of a key, and the
 * wallet file on disk. The crypto tests feed encrypt_wallet output into decrypt_wallet, then alter
 * single stored fields to pin down each error text. The file tests run under a fixture that points
 * XDG_DATA_HOME at a fresh directory, so save_wallet, load_encrypted_wallet and wallet_exists all
 * resolve to root_/orvane-desktop/wallet.json and never touch the user's own data.
 */
#include "wallet/wallet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base64/base64.h"
#include "files/files.h"

namespace orvane_desktop::wallet {
namespace {

namespace fs = std::filesystem;

// A matching pair: importing KEY in any accepted spelling must give exactly this lower-case
// address, and the encryption tests reuse both as their plaintext.
const std::string KEY = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const std::string KEY_ADDRESS = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";

TEST(WalletKeys, imports_keys_with_prefixes_and_upper_case_digits) {
    // "0x0x" is accepted too, so the prefix is stripped more than once, while the upper-case
    // digits come back as the lower-case KEY.
    for (std::string input :
         {KEY, "0x" + KEY, "0x0x" + KEY,
          std::string("0x") + "AC0974BEC39A17E36BA4A6B4D238FF944BACB478CBED5EFCAE784D7BF4F2FF80"}) {
        auto account = import_wallet(input);
        ASSERT_TRUE(account) << input << ": " << account.error();
        EXPECT_EQ(account->private_key, KEY);
        EXPECT_EQ(account->address, KEY_ADDRESS);
    }
}

TEST(WalletKeys, refuses_malformed_keys_with_their_texts) {
    const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    struct Case {
        std::string input;
        std::string error;
    };
    // The checks run in order: a digit check gives the first bad character's position, then an
    // even count, then a 32-byte length. So "0X" fails at position 1, 63 digits fail as odd, 62
    // digits (31 bytes) and 66 digits (33 bytes) fail on length, and "" reaches the length check
    // with 0 bytes. Spaces are not trimmed.
    for (const auto& c : std::vector<Case>{
             {"0X" + KEY.substr(2),
              "Invalid private key format: Invalid character 'X' at position 1"},
             {KEY.substr(1), "Invalid private key format: Odd number of digits"},
             {KEY.substr(0, 10) + "zz" + KEY.substr(12),
              "Invalid private key format: Invalid character 'z' at position 10"},
             {KEY.substr(2), "Private key must be 32 bytes"},
             {KEY + "00", "Private key must be 32 bytes"},
             {"", "Private key must be 32 bytes"},
             {" " + KEY + " ", "Invalid private key format: Invalid character ' ' at position 0"},
         }) {
        auto account = import_wallet(c.input);
        ASSERT_FALSE(account) << c.input;
        EXPECT_EQ(account.error(), c.error);
    }
    // These three pass the format checks, so only the key's value is refused, and the message must
    // not contain the input.
    for (const std::string& not_a_scalar : {std::string(64, '0'), n, std::string(64, 'f')}) {
        auto account = import_wallet(not_a_scalar);
        ASSERT_FALSE(account);
        EXPECT_TRUE(account.error().starts_with("Invalid private key: ")) << account.error();
        EXPECT_EQ(account.error().find(not_a_scalar), std::string::npos);  // never echoes the key
    }
}

// Two calls must differ; each key is 64 hex digits without a prefix, and each address is "0x" plus
// 40 characters.
TEST(WalletKeys, generates_distinct_valid_keys_whose_import_gives_the_same_address) {
    auto first = generate_wallet();
    auto second = generate_wallet();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->private_key, second->private_key);
    EXPECT_EQ(first->private_key.size(), 64u);
    EXPECT_EQ(first->address.size(), 42u);
    auto again = import_wallet(first->private_key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, first->address);
}

// Salt and nonce are drawn anew on each call, so the same key and password give different
// ciphertexts. The sizes are base64 lengths: a 16-character nonce is 12 bytes, and a 44-character
// salt is 32 bytes ending in one '='.
TEST(WalletCrypto, encrypts_with_fresh_salt_and_nonce_and_decrypts_with_the_password) {
    auto a = encrypt_wallet(KEY_ADDRESS, KEY, "pässword");
    auto b = encrypt_wallet(KEY_ADDRESS, KEY, "pässword");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->encrypted_private_key, b->encrypted_private_key);
    EXPECT_EQ(a->encrypted_private_key.size(), 108u);
    EXPECT_EQ(a->nonce.size(), 16u);
    EXPECT_EQ(a->salt.size(), 44u);
    for (const auto& w : {*a, *b}) {
        auto account = decrypt_wallet(w, "pässword");
        ASSERT_TRUE(account) << account.error();
        EXPECT_EQ(account->private_key, KEY);
        EXPECT_EQ(account->address, KEY_ADDRESS);
    }
    // A single trailing space makes a different password, and an empty password only decrypts what
    // was encrypted with it.
    EXPECT_EQ(decrypt_wallet(*a, "pässword ").error(), "Decryption failed - wrong password?");
    EXPECT_EQ(decrypt_wallet(*a, "").error(), "Decryption failed - wrong password?");

    auto empty = encrypt_wallet(KEY_ADDRESS, KEY, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(decrypt_wallet(*empty, "").value().private_key, KEY);
}

TEST(WalletCrypto, refuses_changed_or_malformed_stored_fields) {
    auto w = encrypt_wallet(KEY_ADDRESS, KEY, "pw").value();
    // Applies one change to a copy of w and returns "ok" or the error text, so each case starts
    // from the same valid wallet.
    auto with = [&](auto change) {
        EncryptedWallet copy = w;
        change(copy);
        auto result = decrypt_wallet(copy, "pw");
        return result ? std::string("ok") : result.error();
    };
    // A valid but different nonce, a ciphertext too short to hold anything, and a ciphertext with
    // one base64 character flipped all give the same wrong-password text as a bad password does.
    EXPECT_EQ(with([](auto& c) { c.nonce = base64::encode(std::string(16, 'n')); }),
              "Decryption failed - wrong password?");
    EXPECT_EQ(with([](auto& c) { c.encrypted_private_key = base64::encode("short"); }),
              "Decryption failed - wrong password?");
    EXPECT_EQ(with([](auto& c) {
                  c.encrypted_private_key[3] = c.encrypted_private_key[3] == 'A' ? 'B' : 'A';
              }),
              "Decryption failed - wrong password?");
    // Dropping the salt's last character removes its '=' padding, so decoding fails before any
    // decryption is tried.
    EXPECT_EQ(with([](auto& c) { c.salt.pop_back(); }), "Failed to decode salt: Invalid padding");
    // '!' is byte 33 and sits at offset 4 of the text.
    EXPECT_EQ(with([](auto& c) { c.nonce = "AAAA!AAA"; }),
              "Failed to decode nonce: Invalid byte 33, offset 4.");
    // 105 characters leave 105 mod 4 = 1 character, six bits, after the last whole group.
    EXPECT_EQ(with([](auto& c) { c.encrypted_private_key.resize(105); }),
              "Failed to decode ciphertext: Encoded text cannot have a 6-bit remainder.");
    // The address is not tied to the ciphertext: an edited address still decrypts, and the stored
    // address is returned rather than one derived from the key.
    EXPECT_EQ(with([](auto& c) { c.address = "0xedited"; }), "ok");
    EXPECT_EQ(decrypt_wallet(
                  [&] {
                      auto c = w;
                      c.address = "0xedited";
                      return c;
                  }(),
                  "pw")
                  .value()
                  .address,
              "0xedited");

    // encrypt_wallet takes any bytes, and decrypt_wallet checks the result as UTF-8, giving the
    // byte index where the text stops being valid.
    auto not_text = encrypt_wallet(KEY_ADDRESS, std::string("ab\xff", 3), "pw").value();
    EXPECT_EQ(decrypt_wallet(not_text, "pw").error(),
              "Invalid UTF-8 in decrypted data: invalid utf-8 sequence of 1 bytes from index 2");
    auto cut = encrypt_wallet(KEY_ADDRESS, std::string("ab\xe2\x82", 4), "pw").value();
    EXPECT_EQ(decrypt_wallet(cut, "pw").error(),
              "Invalid UTF-8 in decrypted data: incomplete utf-8 byte sequence from index 2");
}

class WalletFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A per-process name keeps runs apart, and removing it first clears what an earlier run
        // with the same pid left behind.
        root_ = fs::temp_directory_path() / ("orvane-wallet-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) old_data_home_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    // Restores XDG_DATA_HOME as it was, or unsets it, so later tests in the process see the
    // original environment.
    void TearDown() override {
        if (old_data_home_)
            ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
    }
    fs::path wallet_path() const { return root_ / "orvane-desktop" / "wallet.json"; }
    void write_raw(const std::string& text) {
        fs::create_directories(wallet_path().parent_path());
        std::ofstream(wallet_path()) << text;
    }

    fs::path root_;
    std::optional<std::string> old_data_home_;
};

// wallet_exists creates the data directory as a side effect, even when it answers false.
TEST_F(WalletFile, answers_no_wallet_found_and_false_before_any_wallet_exists) {
    EXPECT_EQ(wallet_exists().value(), false);
    EXPECT_TRUE(fs::is_directory(root_ / "orvane-desktop"));
    EXPECT_EQ(load_encrypted_wallet().error(), "No wallet found");
}

// The file is mode 0600, with its keys in alphabetical order, two-space indents and no trailing
// newline, and it never holds the plaintext key.
TEST_F(WalletFile, writes_a_private_pretty_file_that_loads_back) {
    auto w = encrypt_wallet(KEY_ADDRESS, KEY, "pw").value();
    ASSERT_TRUE(save_wallet(w));
    struct stat st {};
    ASSERT_EQ(::stat(wallet_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = files::read_text(wallet_path()).value();
    EXPECT_EQ(text, "{\n  \"address\": \"" + w.address + "\",\n  \"encrypted_private_key\": \"" +
                        w.encrypted_private_key + "\",\n  \"nonce\": \"" + w.nonce +
                        "\",\n  \"salt\": \"" + w.salt + "\"\n}");
    auto loaded = load_encrypted_wallet();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->encrypted_private_key, w.encrypted_private_key);
    EXPECT_EQ(wallet_exists().value(), true);
    EXPECT_EQ(text.find(KEY), std::string::npos);
}

// Each save over an existing file keeps a timestamped-style copy beside it: three saves leave two
// backups, one of the first wallet and one of the second, both 0600.
TEST_F(WalletFile, keeps_the_earlier_wallet_beside_the_new_one) {
    auto first = encrypt_wallet(KEY_ADDRESS, KEY, "one").value();
    auto second_account = generate_wallet().value();
    auto second = encrypt_wallet(second_account.address, second_account.private_key, "two").value();
    ASSERT_TRUE(save_wallet(first));
    ASSERT_TRUE(save_wallet(second));
    ASSERT_TRUE(save_wallet(second));
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(wallet_path().parent_path())) {
        if (entry.path().filename().string().starts_with("wallet.json.bak-"))
            backups.push_back(entry.path());
    }
    ASSERT_EQ(backups.size(), 2u);
    bool first_kept = false;
    for (const auto& backup : backups) {
        struct stat st {};
        ASSERT_EQ(::stat(backup.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto kept = json::read_text<EncryptedWallet>(files::read_text(backup).value());
        ASSERT_TRUE(kept);
        if (kept->salt == first.salt)
            first_kept = decrypt_wallet(*kept, "one").value().private_key == KEY;
    }
    EXPECT_TRUE(first_kept);
    EXPECT_EQ(load_encrypted_wallet().value().salt, second.salt);
}

// Missing, duplicate and wrongly typed fields and non-JSON text all fail with the parse prefix,
// yet wallet_exists still answers true, so it checks only that the path exists.
TEST_F(WalletFile, reports_unreadable_and_malformed_files) {
    write_raw("{\"address\":\"a\",\"nonce\":\"b\",\"salt\":\"c\"}");
    EXPECT_TRUE(load_encrypted_wallet().error().starts_with(
        "Failed to parse wallet file: missing field `encrypted_private_key`"))
        << load_encrypted_wallet().error();
    write_raw(
        "{\"address\":\"a\",\"address\":\"a\",\"encrypted_private_key\":\"x\",\"nonce\":\"b\","
        "\"salt\":\"c\"}");
    EXPECT_TRUE(load_encrypted_wallet().error().starts_with("Failed to parse wallet file: "))
        << load_encrypted_wallet().error();
    write_raw("{\"address\":1,\"encrypted_private_key\":\"x\",\"nonce\":\"b\",\"salt\":\"c\"}");
    EXPECT_TRUE(
        load_encrypted_wallet().error().starts_with("Failed to parse wallet file: invalid type"));
    write_raw("not json");
    EXPECT_TRUE(load_encrypted_wallet().error().starts_with("Failed to parse wallet file: "));
    EXPECT_EQ(wallet_exists().value(), true);

    // A JSON array is read by position in the order address, encrypted_private_key, nonce, salt;
    // five elements are too many, and unknown object fields are ignored.
    write_raw("[\"0xabc\",\"x\",\"b\",\"c\",\"extra\"]");
    EXPECT_TRUE(
        load_encrypted_wallet().error().starts_with("Failed to parse wallet file: invalid length"));
    write_raw("[\"0xabc\",\"x\",\"b\",\"c\"]");
    auto from_array = load_encrypted_wallet();
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->salt, "c");
    write_raw(
        "{\"address\":\"0xabc\",\"encrypted_private_key\":\"x\",\"nonce\":\"b\",\"salt\":\"c\","
        "\"other\":[1]}");
    EXPECT_TRUE(load_encrypted_wallet());

    // A directory at the wallet path counts as existing, but reading and writing it both fail with
    // their own prefixes.
    fs::remove(wallet_path());
    fs::create_directories(wallet_path());
    EXPECT_EQ(wallet_exists().value(), true);
    EXPECT_TRUE(load_encrypted_wallet().error().starts_with("Failed to read wallet file: "));
    auto w = encrypt_wallet(KEY_ADDRESS, KEY, "pw").value();
    EXPECT_TRUE(save_wallet(w).error().starts_with("Failed to write wallet file: "));
}

}  // namespace
}  // namespace orvane_desktop::wallet
