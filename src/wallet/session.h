// The wallet unlocked in the shared state. Its key and address are set together, the key
// first (wallet_key, then wallet_info inside it), and only after the file work has succeeded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace orvane_desktop::wallet {

// A new random account, written encrypted to `wallet.json`, then unlocked; its address.
std::expected<std::string, std::string> generate_and_unlock(AppState& state,
                                                            std::string_view password);
// The account of a key text, written encrypted to `wallet.json`, then unlocked; its address.
std::expected<std::string, std::string> import_and_unlock(AppState& state,
                                                          std::string_view private_key,
                                                          std::string_view password);
// The account of `wallet.json` decrypted with the password, then unlocked; its address.
std::expected<std::string, std::string> load_and_unlock(AppState& state, std::string_view password);

}  // namespace orvane_desktop::wallet
