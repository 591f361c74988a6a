#include <gtest/gtest.h>

#include <thread>

#include "contracts/agent_registry.h"
#include "contracts/chain.h"
#include "contracts/reputation_v2.h"
#include "contracts/staking_v2.h"

namespace orvane_desktop::contracts {
namespace {

using eth::abi::Value;

Client offline_client() {
    return Client::plain(eth::Provider::connect("http://127.0.0.1:9").value());
}

std::string words(std::initializer_list<std::string> hex_words) {
    std::string out;
    for (const auto& w : hex_words) out += std::string(64 - w.size(), '0') + w;
    return out;
}

TEST(ContractsAbi, selectors_from_the_canonical_signatures_match_the_table) {
    struct Case {
        const AbiConstant& abi;
        std::string signature;
        std::string selector;
    };
    for (const auto& c : std::vector<Case>{
             {agent_registry::AGENTREGISTRY_ABI, "getAgent(string)", "794464e9"},
             {agent_registry::AGENTREGISTRY_ABI, "isAgentRegistered(string)", "d0000266"},
             {agent_registry::AGENTREGISTRY_ABI, "register(string,string)", "3ffbd47f"},
             {agent_registry::AGENTREGISTRY_ABI, "registrationFee()", "14c44e09"},
             {staking_v2::STAKINGV2_ABI, "getStake(string,address)", "fe08ab93"},
             {staking_v2::STAKINGV2_ABI, "getTotalStake(string)", "901dec01"},
             {reputation_v2::REPUTATIONV2_ABI, "getReputation(string)", "3d1103f4"},
         }) {
        bool found = false;
        for (const auto& f : c.abi.get()) {
            if (f.signature() != c.signature) continue;
            found = true;
            EXPECT_EQ(eth::to_hex(f.selector()), c.selector) << c.signature;
        }
        EXPECT_TRUE(found) << c.signature;
    }
    EXPECT_EQ(eth::to_hex(agent_registry::GET_AGENT), "794464e9");
    EXPECT_EQ(eth::to_hex(agent_registry::IS_AGENT_REGISTERED), "d0000266");
    EXPECT_EQ(eth::to_hex(agent_registry::REGISTER), "3ffbd47f");
    EXPECT_EQ(eth::to_hex(agent_registry::REGISTRATION_FEE), "14c44e09");
    EXPECT_EQ(eth::to_hex(staking_v2::GET_STAKE), "fe08ab93");
    EXPECT_EQ(eth::to_hex(staking_v2::GET_TOTAL_STAKE), "901dec01");
    EXPECT_EQ(eth::to_hex(reputation_v2::GET_REPUTATION), "3d1103f4");
    EXPECT_EQ(agent_registry::AGENTREGISTRY_ABI.get().size(), 4u);
    EXPECT_EQ(staking_v2::STAKINGV2_ABI.get().size(), 2u);
    EXPECT_EQ(reputation_v2::REPUTATIONV2_ABI.get().size(), 1u);
}

TEST(ContractsAbi, is_built_once_when_bindings_are_made_from_several_threads) {
    std::vector<const Abi*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            staking_v2::StakingV2 binding(eth::Address{}, offline_client());
            seen[i] = &staking_v2::STAKINGV2_ABI.get();
        });
    }
    for (auto& t : threads) t.join();
    for (const Abi* abi : seen) EXPECT_EQ(abi, seen[0]);
}

TEST(ContractsBindings, prepare_calls_addressed_to_the_contract_without_value) {
    eth::Address registry_address{};
    registry_address[19] = 0x42;
    agent_registry::AgentRegistry registry(registry_address, offline_client());

    auto fee = registry.registration_fee();
    ASSERT_TRUE(fee);
    EXPECT_EQ(eth::to_hex(fee->request().data), "14c44e09");
    EXPECT_EQ(fee->request().to, registry_address);
    EXPECT_TRUE(fee->request().value.is_zero());

    auto reg = registry.register_agent("a", "");
    ASSERT_TRUE(reg);
    EXPECT_EQ(eth::to_hex(reg->request().data),
              "3ffbd47f" + words({"40", "80", "1"}) + "61" + std::string(62, '0') + words({"0"}));
    EXPECT_EQ(reg->function().state_mutability, eth::abi::StateMutability::Payable);
    EXPECT_EQ(reg->value(eth::U256(5)).request().value, eth::U256(5));

    staking_v2::StakingV2 staking(registry_address, offline_client());
    auto total = staking.prepare(staking_v2::GET_TOTAL_STAKE, {Value{std::string("abc")}});
    ASSERT_TRUE(total);
    EXPECT_EQ(eth::to_hex(total->request().data),
              "901dec01" + words({"20", "3"}) + "616263" + std::string(58, '0'));
    eth::Address staker{};
    staker[0] = 0xAA;
    auto stake = staking.get_stake("x", staker);
    ASSERT_TRUE(stake);
    EXPECT_EQ(eth::to_hex(stake->request().data).substr(8, 128),
              words({"40", "aa" + std::string(38, '0')}));

    EXPECT_FALSE(staking.prepare(agent_registry::GET_AGENT, {Value{std::string("x")}}));
    EXPECT_FALSE(reg->send().has_value());  // a plain client cannot send
}

ChainSettings settings_with(std::string rpc_url) {
    return ChainSettings{.rpc_url = std::move(rpc_url),
                         .chain_id = 84532,
                         .registry_address = "0x5FbDB2315678afecb367f032d93F642f64180aa3",
                         .reputation_address = "0xe7f1725E7734CE288F8367e1Bb143E90bb3F0512",
                         .staking_address = "0x9fE46736679d2D9a65F0992F2272dE9f3c7fa6e0",
                         .batcher_address = "",
                         .core_address = ""};
}

TEST(ContractsChain, checks_settings_and_arguments_in_order_before_the_network) {
    // Port 9 on loopback: nothing listens, so reaching the network would fail differently.
    ChainSettings chain = settings_with("http://127.0.0.1:9");
    EXPECT_TRUE(get_agent(settings_with("not a url"), "a")
                    .error()
                    .starts_with("Failed to create provider: "));
    ChainSettings bad = chain;
    bad.registry_address = "0x123";
    bad.staking_address = "0x" + std::string(39, '1') + "z";
    bad.reputation_address = "0X" + std::string(40, '1');
    EXPECT_EQ(get_agent(bad, "a").error(), "Invalid registry address: Invalid input length");
    EXPECT_EQ(is_agent_registered(bad, "a").error(),
              "Invalid registry address: Invalid input length");
    EXPECT_EQ(get_total_stake(bad, "a").error(),
              "Invalid staking address: Invalid character 'z' at position 39");
    EXPECT_EQ(get_stake(bad, "a", "abc").error(),
              "Invalid staking address: Invalid character 'z' at position 39");
    EXPECT_EQ(get_reputation(bad, "a").error(),
              "Invalid reputation address: Invalid character 'X' at position 1");
    EXPECT_EQ(get_stake(chain, "a", "abc").error(), "Invalid staker address: Invalid input length");
    EXPECT_EQ(get_stake(chain, "a", "0xg" + std::string(39, '0')).error(),
              "Invalid staker address: Invalid character 'g' at position 0");
    EXPECT_TRUE(get_stake(chain, "a", "0x" + std::string(40, 'A'))
                    .error()
                    .starts_with("Failed to get stake: "));
    EXPECT_TRUE(get_total_stake(chain, "a")
                    .error()
                    .starts_with("Failed to get total stake: HTTP request failed"));
    EXPECT_TRUE(register_agent(chain, std::string(64, '0'), "h", "u")
                    .error()
                    .starts_with("Invalid private key: "));
    EXPECT_TRUE(register_agent(bad, "0x" + std::string(63, '0') + "1", "h", "u")
                    .error()
                    .starts_with("Invalid registry address: "));
    EXPECT_TRUE(register_agent(chain, std::string(63, '0') + "1", "h", "u")
                    .error()
                    .starts_with("Failed to query registration fee: "));
}

}  // namespace
}  // namespace orvane_desktop::contracts
