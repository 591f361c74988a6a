// What the three contract bindings share: the client they talk through, the prepared call,
// the sent transaction, and the lazily built ABI constants.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eth/abi.h"
#include "eth/client.h"

namespace orvane_desktop::contracts {

using Abi = std::vector<eth::abi::Function>;

// A process-wide constant built by its builder on first use, exactly once, even when several
// tasks ask at the same moment; read-only afterwards. The selector table is built with it, so
// that a binding made for each command hashes nothing.
class AbiConstant {
  public:
    constexpr explicit AbiConstant(Abi (*build)()) : build_(build) {}
    const Abi& get() const { return built().functions; }
    // The function with that selector; none when the contract has no such function.
    const eth::abi::Function* find(const eth::abi::Selector& selector) const {
        const Built& value = built();
        auto found = value.by_selector.find(selector);
        return found == value.by_selector.end() ? nullptr : &value.functions[found->second];
    }

  private:
    struct Built {
        Abi functions;
        std::map<eth::abi::Selector, std::size_t> by_selector;
    };
    const Built& built() const {
        std::call_once(once_, [this] {
            Built value{build_(), {}};
            for (std::size_t i = 0; i < value.functions.size(); ++i) {
                value.by_selector[value.functions[i].selector()] = i;
            }
            value_.emplace(std::move(value));
        });
        return *value_;
    }

    Abi (*build_)();
    mutable std::once_flag once_;
    mutable std::optional<Built> value_;
};

// The plain client reads; the signing client (the plain one wrapped with a local key) sends.
struct Client {
    std::shared_ptr<eth::Provider> provider;
    std::shared_ptr<eth::SigningClient> signer;  // empty for the plain client

    static Client plain(std::shared_ptr<eth::Provider> provider) {
        return {std::move(provider), nullptr};
    }
    static Client signing(std::shared_ptr<eth::SigningClient> signer) {
        auto provider = signer->shared_provider();
        return {std::move(provider), std::move(signer)};
    }
};

// A transaction that the node has accepted.
class PendingTransaction {
  public:
    PendingTransaction(eth::Hash hash, std::shared_ptr<eth::Provider> provider)
        : hash_(hash), provider_(std::move(provider)) {}
    const eth::Hash& hash() const { return hash_; }
    // The receipt; nothing when the node has forgotten the transaction.
    std::expected<std::optional<eth::Receipt>, std::string> wait() const {
        return provider_->wait_for_receipt(hash_);
    }

  private:
    eth::Hash hash_;
    std::shared_ptr<eth::Provider> provider_;
};

// One encoded contract call, ready to be read with eth_call or sent as a transaction.
class PreparedCall {
  public:
    PreparedCall(eth::abi::Function function, eth::TransactionRequest request, Client client)
        : function_(std::move(function)),
          request_(std::move(request)),
          client_(std::move(client)) {}

    const eth::abi::Function& function() const { return function_; }
    const eth::TransactionRequest& request() const { return request_; }

    // The decoded outputs, in order.
    std::expected<std::vector<eth::abi::Value>, std::string> call() const;
    PreparedCall value(const eth::U256& wei) const;
    std::expected<PendingTransaction, std::string> send() const;

  private:
    eth::abi::Function function_;
    eth::TransactionRequest request_;
    Client client_;
};

// A contract's address, its ABI constant and the client.
class Binding {
  public:
    Binding(const AbiConstant& abi, const eth::Address& address, Client client)
        : abi_(&abi), address_(address), client_(std::move(client)) {}

    // Encodes a call of the function with that selector.
    std::expected<PreparedCall, std::string> prepare(
        const eth::abi::Selector& selector, const std::vector<eth::abi::Value>& arguments) const;

  private:
    const AbiConstant* abi_;  // a pointer, so that bindings stay copyable
    eth::Address address_;
    Client client_;
};

}  // namespace orvane_desktop::contracts
