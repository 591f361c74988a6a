// The user's one Ethereum account: key generation and import, password-based encryption and
// the file `wallet.json` in the application's data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.h"

namespace orvane_desktop::wallet {

// The content of `wallet.json`; every field is a text.
struct EncryptedWallet {
    std::string address;                // "0x" and 40 lower-case digits, in clear
    std::string encrypted_private_key;  // base64 of the AES-256-GCM ciphertext and its tag
    std::string nonce;                  // base64 of the 12-byte GCM nonce
    std::string salt;                   // base64 of the 32-byte PBKDF2 salt
};

// An address text with its key text (64 lower-case digits, no prefix).
struct Account {
    std::string address;
    std::string private_key;
};

// A new random key. Fails only if the system's random source does.
std::expected<Account, std::string> generate_wallet();
// Reads a key text: every leading "0x" removed, 64 digits of either case, 0 < k < n.
std::expected<Account, std::string> import_wallet(std::string_view private_key);

std::expected<EncryptedWallet, std::string> encrypt_wallet(const std::string& address,
                                                           const std::string& private_key,
                                                           std::string_view password);
// The stored address with the decrypted key text.
std::expected<Account, std::string> decrypt_wallet(const EncryptedWallet& wallet,
                                                   std::string_view password);

// The path of `wallet.json`; its folder is created.
std::expected<std::filesystem::path, std::string> get_wallet_path();
// Writes the file (0600). An earlier wallet file is kept beside it as
// "wallet.json.bak-<unix seconds>" first, so that replacing a wallet never loses a key.
std::expected<void, std::string> save_wallet(const EncryptedWallet& wallet);
std::expected<EncryptedWallet, std::string> load_encrypted_wallet();
// Whether anything exists at the wallet's path (links followed).
std::expected<bool, std::string> wallet_exists();

}  // namespace orvane_desktop::wallet

template <>
struct orvane_desktop::json::Record<orvane_desktop::wallet::EncryptedWallet> {
    using W = orvane_desktop::wallet::EncryptedWallet;
    static constexpr std::string_view name = "EncryptedWallet";
    static constexpr auto fields = std::tuple{
        field("address", &W::address), field("encrypted_private_key", &W::encrypted_private_key),
        field("nonce", &W::nonce), field("salt", &W::salt)};
};
