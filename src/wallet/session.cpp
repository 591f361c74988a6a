/*
 * Connects the wallet's file work to the shared application state. Each public call first gets an
 * account by generating it, importing it from key text, or decrypting the stored file. It then
 * stores or reads the encrypted file, and only when every step succeeds does it call unlock. A
 * failure at any step therefore returns its error and leaves wallet_key and wallet_info untouched.
 * unlock sets wallet_info from inside the call on wallet_key, so the key is set before the
 * address.
 */
#include "wallet/session.h"

#include "wallet/wallet.h"

namespace orvane_desktop::wallet {

namespace {

void unlock(AppState& state, const Account& account) {
    state.wallet_key.with([&](std::optional<std::string>& key) {
        key = account.private_key;
        state.wallet_info.with([&](std::optional<WalletInfo>& info) {
            info = WalletInfo{account.address, true};
        });
    });
}

// Encrypts, then saves, then unlocks. If encryption or saving fails, the account is neither
// unlocked nor its address returned.
std::expected<std::string, std::string> store_and_unlock(AppState& state, const Account& account,
                                                         std::string_view password) {
    auto encrypted = encrypt_wallet(account.address, account.private_key, password);
    if (!encrypted) return std::unexpected(encrypted.error());
    if (auto saved = save_wallet(*encrypted); !saved) return std::unexpected(saved.error());
    unlock(state, account);
    return account.address;
}

}  // namespace

std::expected<std::string, std::string> generate_and_unlock(AppState& state,
                                                            std::string_view password) {
    auto account = generate_wallet();
    if (!account) return std::unexpected(account.error());
    return store_and_unlock(state, *account, password);
}

std::expected<std::string, std::string> import_and_unlock(AppState& state,
                                                          std::string_view private_key,
                                                          std::string_view password) {
    auto account = import_wallet(private_key);
    if (!account) return std::unexpected(account.error());
    return store_and_unlock(state, *account, password);
}

std::expected<std::string, std::string> load_and_unlock(AppState& state,
                                                        std::string_view password) {
    auto encrypted = load_encrypted_wallet();
    if (!encrypted) return std::unexpected(encrypted.error());
    // A wrong password fails here, before any state changes.
    auto account = decrypt_wallet(*encrypted, password);
    if (!account) return std::unexpected(account.error());
    unlock(state, *account);
    return account->address;
}

}  // namespace orvane_desktop::wallet
