// Commands of the wallet and the agent's on-chain identity.
#include "contracts/chain.h"
#include "main/command_table.h"
#include "state/state.h"
#include "wallet/session.h"
#include "wallet/wallet.h"

namespace orvane_desktop {

namespace {

// Generating and unlocking both happen inside wallet::generate_and_unlock with the shared state;
// its success text and error text reach the caller unchanged.
std::expected<std::string, std::string> generate_wallet(std::string password, AppState& state) {
    return wallet::generate_and_unlock(state, password);
}

// The private key and password are handed on as given; any check of their form is left to
// wallet::import_and_unlock.
std::expected<std::string, std::string> import_wallet(std::string private_key, std::string password,
                                                      AppState& state) {
    return wallet::import_and_unlock(state, private_key, password);
}

std::expected<std::string, std::string> load_wallet(std::string password, AppState& state) {
    return wallet::load_and_unlock(state, password);
}

// With no wallet info loaded the call still succeeds, with an empty optional; the address is
// copied out inside `with`, so nothing refers to the guarded value afterwards.
std::expected<std::optional<std::string>, std::string> get_wallet_address(AppState& state) {
    return state.wallet_info.with([](const std::optional<WalletInfo>& info) {
        return info ? std::optional<std::string>(info->address) : std::nullopt;
    });
}

// Needs no state, so its row below declares no state_param.
std::expected<bool, std::string> check_wallet_exists() { return wallet::wallet_exists(); }

std::expected<contracts::RegisterResult, std::string> register_agent(std::string handle,
                                                                     std::string metadata_uri,
                                                                     AppState& state) {
    // A missing key fails here, before any chain call is made.
    auto key = state.wallet_key.get();
    if (!key)
        return std::unexpected(std::string("Wallet not unlocked. Please load your wallet first."));
    auto registered =
        contracts::register_agent(state.chain, *key, std::move(handle), std::move(metadata_uri));
    // A failed registration returns its error as is, and nothing is recorded.
    if (!registered) return registered;
    // The agent id is recorded only after the chain call succeeded; the result is still returned
    // to the caller.
    state::record_agent_id(state, registered->agent_id);
    return registered;
}

// The queries from here on pass the agent id through as text, unchecked, and return the contracts
// layer's answers and errors unchanged.
std::expected<bool, std::string> is_agent_registered(std::string agent_id, AppState& state) {
    return contracts::is_agent_registered(state.chain, std::move(agent_id));
}

std::expected<contracts::AgentInfo, std::string> get_agent(std::string agent_id, AppState& state) {
    return contracts::get_agent(state.chain, std::move(agent_id));
}

std::expected<contracts::ReputationInfo, std::string> get_reputation(std::string agent_id,
                                                                     AppState& state) {
    return contracts::get_reputation(state.chain, std::move(agent_id));
}

// Stake amounts come back as strings, as contracts::get_stake gives them.
std::expected<std::string, std::string> get_stake(std::string agent_id, std::string staker,
                                                  AppState& state) {
    return contracts::get_stake(state.chain, std::move(agent_id), staker);
}

std::expected<std::string, std::string> get_total_stake(std::string agent_id, AppState& state) {
    return contracts::get_total_stake(state.chain, std::move(agent_id));
}

}  // namespace

// The chain commands take `state` only for its read-only chain settings.
std::vector<CommandRow> wallet_commands() {
    // Each row names the command the dispatcher looks up, then the JSON keys of its arguments in
    // the order of the function's parameters, with state_param where AppState& stands.
    return {
        row("check_wallet_exists", check_wallet_exists),
        row("generate_wallet", generate_wallet, arg<std::string>("password"), state_param),
        row("get_wallet_address", get_wallet_address, state_param),
        row("import_wallet", import_wallet, arg<std::string>("privateKey"),
            arg<std::string>("password"), state_param),
        row("load_wallet", load_wallet, arg<std::string>("password"), state_param),
        row("register_agent", register_agent, arg<std::string>("handle"),
            arg<std::string>("metadataUri"), state_param),
        row("is_agent_registered", is_agent_registered, arg<std::string>("agentId"), state_param),
        row("get_agent", get_agent, arg<std::string>("agentId"), state_param),
        row("get_reputation", get_reputation, arg<std::string>("agentId"), state_param),
        row("get_stake", get_stake, arg<std::string>("agentId"), arg<std::string>("staker"),
            state_param),
        row("get_total_stake", get_total_stake, arg<std::string>("agentId"), state_param),
    };
}

}  // namespace orvane_desktop
