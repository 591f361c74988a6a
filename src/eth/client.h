// A JSON-RPC client of one Ethereum node over HTTP(S), and a signing client that completes,
// signs and submits EIP-1559 transactions with a local key. Every operation answers its value
// or one text describing the failure; callers put their own prefix before it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "eth/crypto.h"
#include "eth/types.h"
#include "http/http.h"

namespace orvane_desktop::eth {

struct Receipt {
    Hash transaction_hash{};
    bool status = false;  // true: executed; false: reverted
    U256 block_number;
};

struct TransactionRequest {
    Address to{};
    Bytes data;
    U256 value;
};

class Provider {
  public:
    // Parses the URL (scheme, host, ...) without touching the network. Error: the parser's text.
    static std::expected<std::shared_ptr<Provider>, std::string> connect(std::string_view url);

    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // One JSON-RPC request; answers the "result" member (null included).
    std::expected<nlohmann::json, std::string> request(const std::string& method,
                                                       nlohmann::json params);

    // eth_call against the latest block, without sender or gas.
    std::expected<Bytes, std::string> call(const Address& to, ByteView data);

    // Polls for the receipt until the node has one; nothing when the node no longer knows
    // the transaction at all.
    std::expected<std::optional<Receipt>, std::string> wait_for_receipt(
        const Hash& hash, std::chrono::milliseconds interval = std::chrono::seconds(1));

  private:
    explicit Provider(std::string url);
    std::expected<std::string, std::string> post(const std::string& body);

    std::string url_;
    http::Client client_;  // kept for connection reuse within one command
    std::atomic<std::uint64_t> next_id_{1};
};

class SigningClient {
  public:
    SigningClient(std::shared_ptr<Provider> provider, SecretKey key, std::uint64_t chain_id);

    const Address& address() const { return key_.address(); }
    const std::shared_ptr<Provider>& shared_provider() const { return provider_; }

    // Fills in the nonce (pending count), the gas limit (estimate) and the fee caps (latest
    // base fee twice plus the node's priority fee), signs and submits; answers the node's hash.
    std::expected<Hash, std::string> send_transaction(const TransactionRequest& request);

  private:
    std::shared_ptr<Provider> provider_;
    SecretKey key_;
    std::uint64_t chain_id_;
};

}  // namespace orvane_desktop::eth
