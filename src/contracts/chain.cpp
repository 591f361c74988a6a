/*
 * Implements the agent's chain operations. Each one connects a fresh provider from the settings,
 * parses the configured contract address and wraps both in a binding. It then either reads a view
 * function or, for registration, sends a paid transaction. Reads go through read(), which puts the
 * caller's prefix on every failure, including encoding and decoding ones, before the outputs are
 * turned by position into result records. Numbers become 64-bit fields through as_u64, which
 * refuses wider values, while stake amounts stay full 256-bit decimal texts.
 */
#include "contracts/chain.h"

#include "contracts/agent_registry.h"
#include "contracts/reputation_v2.h"
#include "contracts/staking_v2.h"
#include "eth/crypto.h"

namespace orvane_desktop::contracts {
namespace {

using eth::abi::Value;

std::expected<std::shared_ptr<eth::Provider>, std::string> provider_of(const ChainSettings& chain) {
    auto provider = eth::Provider::connect(chain.rpc_url);
    if (!provider) return std::unexpected("Failed to create provider: " + provider.error());
    return provider;
}

// what names the contract in the error text, as in "Invalid registry address: ...".
std::expected<eth::Address, std::string> address_of(const std::string& text,
                                                    std::string_view what) {
    auto address = eth::parse_address(text);
    if (!address)
        return std::unexpected("Invalid " + std::string(what) + " address: " + address.error());
    return address;
}

// A fresh plain client and a binding of the contract at the configured address.
template <class B>
std::expected<B, std::string> plain_binding(const ChainSettings& chain, const std::string& address,
                                            std::string_view what) {
    // The provider is connected before the address is parsed, so a bad RPC URL is reported first
    // even when the address is also invalid.
    auto provider = provider_of(chain);
    if (!provider) return std::unexpected(provider.error());
    auto parsed = address_of(address, what);
    if (!parsed) return std::unexpected(parsed.error());
    return B(*parsed, Client::plain(*provider));
}

// Reads a prepared call; any failure, the preparing and the decoding included, gets the
// caller's prefix.
std::expected<std::vector<Value>, std::string> read(
    const std::expected<PreparedCall, std::string>& prepared, std::string_view failure) {
    if (!prepared) return std::unexpected(std::string(failure) + prepared.error());
    auto outputs = prepared->call();
    if (!outputs) return std::unexpected(std::string(failure) + outputs.error());
    return outputs;
}

std::expected<std::uint64_t, std::string> as_u64(const Value& value, std::string_view name) {
    const auto& number = std::get<eth::U256>(value.content);
    // Chain numbers are 256-bit. A value such as 2^64 is reported as an error with its full
    // decimal text instead of being cut to its low 64 bits.
    if (!number.fits_u64()) {
        return std::unexpected("Chain value " + std::string(name) +
                               " does not fit in 64 bits: " + number.to_decimal());
    }
    return number.low_u64();
}

// Returns a reference into the decoded value, so the value must outlive its use; get_agent copies
// it into AgentInfo at once.
const std::string& as_text(const Value& value) { return std::get<std::string>(value.content); }

}  // namespace

std::expected<RegisterResult, std::string> register_agent(const ChainSettings& chain,
                                                          const std::string& key_text,
                                                          std::string handle,
                                                          std::string metadata_uri) {
    auto provider = provider_of(chain);
    if (!provider) return std::unexpected(provider.error());
    auto key = eth::SecretKey::from_hex(key_text);
    if (!key) return std::unexpected("Invalid private key: " + key.error());
    // The signer wraps the freshly connected provider with the key and the configured chain id,
    // and the fee read below also goes through this signing client.
    auto signer = std::make_shared<eth::SigningClient>(*provider, *key, chain.chain_id);
    auto registry_address = address_of(chain.registry_address, "registry");
    if (!registry_address) return std::unexpected(registry_address.error());
    agent_registry::AgentRegistry registry(*registry_address, Client::signing(signer));

    // The fee is read first because its single uint256 output becomes the value attached to the
    // register transaction.
    auto fee = read(registry.registration_fee(), "Failed to query registration fee: ");
    if (!fee) return std::unexpected(fee.error());

    // handle is copied, not moved, since it is returned as agent_id in the result.
    auto register_call = registry.register_agent(handle, std::move(metadata_uri));
    if (!register_call)
        return std::unexpected("Failed to send register tx: " + register_call.error());
    // The fee's first output, in wei, becomes the transaction value; send() needs a signer, which
    // the signing client built above supplies.
    auto pending = register_call->value(std::get<eth::U256>((*fee)[0].content)).send();
    if (!pending) return std::unexpected("Failed to send register tx: " + pending.error());
    std::string tx_hash = eth::to_prefixed_hex(pending->hash());

    // The hash is formatted before waiting so that a revert error can name it.
    auto receipt = pending->wait();
    if (!receipt) return std::unexpected("Failed to confirm tx: " + receipt.error());
    if (!*receipt) return std::unexpected(std::string("No receipt returned"));
    // A reverted registration paid gas but registered nothing: it must not pass for success.
    if (!(*receipt)->status)
        return std::unexpected("Registration transaction reverted: " + tx_hash);
    return RegisterResult{std::move(tx_hash), std::move(handle)};
}

std::expected<bool, std::string> is_agent_registered(const ChainSettings& chain,
                                                     std::string agent_id) {
    auto registry =
        plain_binding<agent_registry::AgentRegistry>(chain, chain.registry_address, "registry");
    if (!registry) return std::unexpected(registry.error());
    // The agent id goes in as a string value, which encode_call checks against the function's
    // declared input.
    auto outputs =
        read(registry->prepare(agent_registry::IS_AGENT_REGISTERED, {Value{std::move(agent_id)}}),
             "Failed to check registration: ");
    if (!outputs) return std::unexpected(outputs.error());
    return std::get<bool>((*outputs)[0].content);
}

std::expected<AgentInfo, std::string> get_agent(const ChainSettings& chain, std::string agent_id) {
    auto registry =
        plain_binding<agent_registry::AgentRegistry>(chain, chain.registry_address, "registry");
    if (!registry) return std::unexpected(registry.error());
    // agent_id is copied into the argument because it is moved into the result afterwards.
    auto outputs = read(registry->prepare(agent_registry::GET_AGENT, {Value{agent_id}}),
                        "Failed to get agent: ");
    if (!outputs) return std::unexpected(outputs.error());
    const auto& o = *outputs;
    // Outputs are taken by position: 0 is the owner address, 1 to 3 are name, model and endpoint,
    // 4 is the registration time and 5 is the active flag.
    auto registered_at = as_u64(o[4], "registeredAt");
    if (!registered_at) return std::unexpected(registered_at.error());
    return AgentInfo{std::move(agent_id),
                     eth::address_to_lower_hex(std::get<eth::Address>(o[0].content)),
                     as_text(o[1]),
                     as_text(o[2]),
                     as_text(o[3]),
                     *registered_at,
                     std::get<bool>(o[5].content)};
}

std::expected<ReputationInfo, std::string> get_reputation(const ChainSettings& chain,
                                                          std::string agent_id) {
    auto reputation =
        plain_binding<reputation_v2::ReputationV2>(chain, chain.reputation_address, "reputation");
    if (!reputation) return std::unexpected(reputation.error());
    auto outputs = read(reputation->prepare(reputation_v2::GET_REPUTATION, {Value{agent_id}}),
                        "Failed to get reputation: ");
    if (!outputs) return std::unexpected(outputs.error());
    ReputationInfo info{std::move(agent_id)};
    // The names only label overflow errors. Both arrays follow the four getReputation outputs in
    // order, so output i fills fields[i].
    const char* names[] = {"score", "totalAttestations", "passedAttestations",
                           "failedAttestations"};
    std::uint64_t* fields[] = {&info.score, &info.total_attestations, &info.passed_attestations,
                               &info.failed_attestations};
    // A failing field returns at once, so no partial record is returned.
    for (std::size_t i = 0; i < 4; ++i) {
        auto value = as_u64((*outputs)[i], names[i]);
        if (!value) return std::unexpected(value.error());
        *fields[i] = *value;
    }
    return info;
}

std::expected<std::string, std::string> get_stake(const ChainSettings& chain, std::string agent_id,
                                                  const std::string& staker) {
    auto staking = plain_binding<staking_v2::StakingV2>(chain, chain.staking_address, "staking");
    if (!staking) return std::unexpected(staking.error());
    // The staker is parsed after the binding is made, so a bad RPC URL or staking address is
    // reported before a bad staker address.
    auto staker_address = address_of(staker, "staker");
    if (!staker_address) return std::unexpected(staker_address.error());
    auto outputs =
        read(staking->get_stake(std::move(agent_id), *staker_address), "Failed to get stake: ");
    if (!outputs) return std::unexpected(outputs.error());
    // The full 256-bit amount is kept as decimal text, since wei amounts can exceed 64 bits.
    return std::get<eth::U256>((*outputs)[0].content).to_decimal();
}

std::expected<std::string, std::string> get_total_stake(const ChainSettings& chain,
                                                        std::string agent_id) {
    auto staking = plain_binding<staking_v2::StakingV2>(chain, chain.staking_address, "staking");
    if (!staking) return std::unexpected(staking.error());
    // StakingV2 has no wrapper for getTotalStake, so the call is prepared directly by selector.
    auto outputs = read(staking->prepare(staking_v2::GET_TOTAL_STAKE, {Value{std::move(agent_id)}}),
                        "Failed to get total stake: ");
    if (!outputs) return std::unexpected(outputs.error());
    return std::get<eth::U256>((*outputs)[0].content).to_decimal();
}

}  // namespace orvane_desktop::contracts
