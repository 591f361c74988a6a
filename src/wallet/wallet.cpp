/*
 * Makes, encrypts, stores and reads back the one wallet key. generate_wallet and import_wallet
 * turn 32 key bytes into an Account through account_of. encrypt_wallet derives an AES-256-GCM key
 * from the password with PBKDF2 over a fresh random salt and seals the key text under a fresh
 * random nonce; ciphertext with tag, nonce and salt are stored as base64. decrypt_wallet rebuilds
 * the key from the stored salt and opens the seal. save_wallet keeps any earlier file before
 * writing the new one, and load_encrypted_wallet parses it with duplicate keys refused.
 */
#include "wallet/wallet.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base64/base64.h"
#include "clock/clock.h"
#include "eth/crypto.h"
#include "eth/types.h"
#include "files/files.h"
#include "random/random.h"
#include "state/state.h"
#include "text/utf8.h"

namespace orvane_desktop::wallet {
namespace {

// decrypt_wallet derives its key with this same count, and the file does not record it. Changing
// the value makes wallet files written earlier unreadable.
constexpr int PBKDF2_ITERATIONS = 100000;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t SALT_BYTES = 32;
// The nonce length set through EVP_CTRL_GCM_SET_IVLEN; decrypt_wallet refuses a stored nonce of
// any other size.
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;
// GCM's tag check cannot tell a wrong key from altered ciphertext, so every such failure gets this
// one message.
constexpr const char* WRONG_PASSWORD = "Decryption failed - wrong password?";

// Zeroes its bytes when it goes away: derived keys and plaintext never linger in memory.
class SecretBytes {
  public:
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
    ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    // With copies refused, each buffer has exactly one owner whose destructor wipes it.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    unsigned char* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    void resize(std::size_t size) { bytes_.resize(size); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

  private:
    std::vector<unsigned char> bytes_;
};

// Takes the oldest error on this thread's OpenSSL queue and clears the rest, so stale errors
// cannot show up in a later message.
std::string openssl_message() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown cipher error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Bytes from the one random source, as the text the cipher calls take.
std::expected<std::string, std::string> random_text(std::size_t count) {
    std::string out(count, '\0');
    auto filled = random::fill({reinterpret_cast<unsigned char*>(out.data()), out.size()});
    if (!filled) return std::unexpected(filled.error());
    return out;
}

// The bytes must pass as a secret key before an address is derived. The key text is then the hex
// of those same bytes.
std::expected<Account, std::string> account_of(const eth::Bytes32& key_bytes) {
    auto key = eth::SecretKey::from_bytes(key_bytes);
    if (!key) return std::unexpected("Invalid private key: " + key.error());
    return Account{eth::address_to_lower_hex(key->address()), eth::to_hex(key_bytes)};
}

// PBKDF2-HMAC-SHA256 of the password's bytes exactly as given.
void derive_key(std::string_view password, std::string_view salt, SecretBytes& out) {
    // The same password and salt always give the same key. That is what lets decrypt_wallet
    // rebuild it from the salt stored in the file.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(),
                      static_cast<int>(out.size()), out.data());
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher is set first on its own, so the nonce length can be set before the second call loads
// key and nonce. The same context type serves both directions through the encrypt flag.
std::expected<CipherContext, std::string> gcm_context(SecretBytes& key, std::string_view nonce,
                                                      bool encrypt) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) {
        return std::unexpected("Failed to create cipher: " + openssl_message());
    }
    return ctx;
}

// A fault with a length names a bad sequence. One without a length means the bytes end inside a
// character.
std::string utf8_message(const text::Utf8Fault& fault) {
    if (fault.length) {
        return "invalid utf-8 sequence of " + std::to_string(*fault.length) + " bytes from index " +
               std::to_string(fault.valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

// Keeps the earlier wallet file as a second name of the same file, so its content survives
// the replacement even when this process dies halfway.
std::expected<void, std::string> keep_earlier_wallet(const std::filesystem::path& path) {
    // stat follows links, so a missing path, or one that does not end at a regular file, needs
    // nothing kept.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return {};
    // A second save in the same second tries names with "-1", "-2" and so on, up to "-99".
    const std::string base = path.string() + ".bak-" + std::to_string(clock::now_seconds());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string backup = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // Of the file itself, also when the wallet file is a link to it.
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return {};
        // That name is taken; the next one is tried.
        if (errno == EEXIST) continue;
        // File systems without hard links: copy the content, private from the start.
        auto text = files::read_text(path);
        if (!text)
            return std::unexpected("Failed to keep the earlier wallet file: " + text.error());
        // A name already present is skipped, so the copy never overwrites an earlier backup.
        if (::access(backup.c_str(), F_OK) == 0) continue;
        auto copied = files::write_atomic(backup, *text, {.mode = 0600, .secret = true});
        if (!copied)
            return std::unexpected("Failed to keep the earlier wallet file: " + copied.error());
        return {};
    }
    return std::unexpected(
        std::string("Failed to keep the earlier wallet file: too many backups this second"));
}

}  // namespace

// Draws until the bytes form a valid key, wiping the array before each return, including on
// failure of the random source.
std::expected<Account, std::string> generate_wallet() {
    eth::Bytes32 key{};
    while (true) {
        if (auto drawn = random::fill(key); !drawn) {
            OPENSSL_cleanse(key.data(), key.size());
            return std::unexpected(drawn.error());
        }
        // Zero and anything not below the group order are drawn again.
        if (eth::is_valid_secret_key(key)) break;
    }
    auto account = account_of(key);
    OPENSSL_cleanse(key.data(), key.size());
    return account;
}

// Strips prefixes and decodes the hex strictly. The decoded bytes are copied into a fixed array,
// and both buffers are wiped before return.
std::expected<Account, std::string> import_wallet(std::string_view private_key) {
    auto bytes = eth::decode_hex_strict(eth::strip_hex_prefixes(private_key));
    if (!bytes) return std::unexpected("Invalid private key format: " + bytes.error());
    // For example, 62 hex digits decode to 31 bytes and are refused here.
    if (bytes->size() != KEY_BYTES) {
        OPENSSL_cleanse(bytes->data(), bytes->size());
        return std::unexpected("Private key must be 32 bytes");
    }
    eth::Bytes32 key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    auto account = account_of(key);
    OPENSSL_cleanse(key.data(), key.size());
    return account;
}

std::expected<EncryptedWallet, std::string> encrypt_wallet(const std::string& address,
                                                           const std::string& private_key,
                                                           std::string_view password) {
    auto salt = random_text(SALT_BYTES);
    if (!salt) return std::unexpected(salt.error());
    SecretBytes key(KEY_BYTES);
    derive_key(password, *salt, key);
    auto nonce = random_text(NONCE_BYTES);
    if (!nonce) return std::unexpected(nonce.error());

    auto ctx = gcm_context(key, *nonce, true);
    if (!ctx) return std::unexpected(ctx.error());
    // In GCM the ciphertext is as long as the plaintext, and the 16-byte tag is written right
    // after it. A 64-character key text therefore needs 80 bytes.
    std::string sealed(private_key.size() + TAG_BYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int length = 0;
    int final_length = 0;
    // The final step adds no bytes in GCM, but it must run before the tag can be read.
    if (EVP_EncryptUpdate(ctx->get(), out, &length,
                          reinterpret_cast<const unsigned char*>(private_key.data()),
                          static_cast<int>(private_key.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx->get(), out + length, &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES,
                            out + length + final_length) != 1) {
        return std::unexpected("Encryption failed: " + openssl_message());
    }
    // Trims to the bytes actually written plus the tag.
    sealed.resize(static_cast<std::size_t>(length + final_length) + TAG_BYTES);
    return EncryptedWallet{address, base64::encode(sealed), base64::encode(*nonce),
                           base64::encode(*salt)};
}

std::expected<Account, std::string> decrypt_wallet(const EncryptedWallet& wallet,
                                                   std::string_view password) {
    auto salt = base64::decode(wallet.salt);
    if (!salt) return std::unexpected("Failed to decode salt: " + salt.error());
    auto nonce = base64::decode(wallet.nonce);
    if (!nonce) return std::unexpected("Failed to decode nonce: " + nonce.error());
    auto sealed = base64::decode(wallet.encrypted_private_key);
    if (!sealed) return std::unexpected("Failed to decode ciphertext: " + sealed.error());

    SecretBytes key(KEY_BYTES);
    derive_key(password, *salt, key);
    // A wrong nonce size, or a ciphertext shorter than the tag, cannot come from encrypt_wallet.
    // Both get the same answer as a wrong password.
    if (nonce->size() != NONCE_BYTES || sealed->size() < TAG_BYTES)
        return std::unexpected(WRONG_PASSWORD);
    auto ctx = gcm_context(key, *nonce, false);
    if (!ctx) return std::unexpected(ctx.error());

    // The last 16 bytes are the tag and the rest is ciphertext, so 80 stored bytes hold 64 of
    // ciphertext.
    const std::size_t cipher_length = sealed->size() - TAG_BYTES;
    SecretBytes plain(cipher_length);
    int length = 0;
    int final_length = 0;
    auto* tag = reinterpret_cast<unsigned char*>(sealed->data() + cipher_length);
    // The tag is checked by the final step, in constant time.
    if (EVP_DecryptUpdate(ctx->get(), plain.data(), &length,
                          reinterpret_cast<const unsigned char*>(sealed->data()),
                          static_cast<int>(cipher_length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx->get(), plain.data() + length, &final_length) != 1) {
        // Clears the queue so a failed tag check leaves nothing for a later openssl_message to
        // report.
        ERR_clear_error();
        return std::unexpected(WRONG_PASSWORD);
    }
    plain.resize(static_cast<std::size_t>(length + final_length));
    auto view = plain.view();
    // The decrypted key text must be UTF-8 before it is placed as a string in the Account.
    auto fault = eth::find_utf8_fault(eth::ByteView(plain.data(), plain.size()));
    if (fault) return std::unexpected("Invalid UTF-8 in decrypted data: " + utf8_message(*fault));
    return Account{wallet.address, std::string(view)};
}

std::expected<std::filesystem::path, std::string> get_wallet_path() {
    auto dir = state::data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "wallet.json";
}

std::expected<void, std::string> save_wallet(const EncryptedWallet& wallet) {
    auto path = get_wallet_path();
    if (!path) return std::unexpected(path.error());
    auto text = json::to_pretty(wallet);
    if (!text) return std::unexpected("Failed to serialize wallet: " + text.error());
    // The earlier file is kept first. If keeping it fails, the new wallet is not written, so an
    // old key is never replaced without a copy.
    if (auto kept = keep_earlier_wallet(*path); !kept) return kept;
    auto written = files::write_atomic(*path, *text, {.mode = 0600, .secret = true});
    if (!written) return std::unexpected("Failed to write wallet file: " + written.error());
    return {};
}

std::expected<EncryptedWallet, std::string> load_encrypted_wallet() {
    auto path = get_wallet_path();
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    // A stat failure of any kind is reported as no wallet, apart from read or parse failures.
    if (::stat(path->c_str(), &st) != 0) return std::unexpected(std::string("No wallet found"));
    auto text = files::read_text(*path);
    if (!text) return std::unexpected("Failed to read wallet file: " + text.error());
    // A file that names any field twice is refused rather than read with one of the two values.
    auto wallet = json::read_text<EncryptedWallet>(*text, {.refuse_duplicate_keys = true});
    if (!wallet) return std::unexpected("Failed to parse wallet file: " + wallet.error());
    return *wallet;
}

// Any successful stat counts, a directory included. A stat failure answers false, not an error.
std::expected<bool, std::string> wallet_exists() {
    auto path = get_wallet_path();
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0;
}

}  // namespace orvane_desktop::wallet
