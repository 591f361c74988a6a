/*
 * Talks JSON-RPC to one node. post sends a body over HTTP and collects the answer, request wraps
 * it in a JSON-RPC envelope and turns the response into its result or a readable error, and call,
 * wait_for_receipt and send_transaction are built on request. The helpers in the anonymous
 * namespace check the node's answers field by field, so a malformed answer becomes an error text
 * instead of an exception. Every failure travels up unchanged as the error string of the expected.
 */
#include "eth/client.h"

#include <thread>

#include "eth/abi.h"
#include "eth/transaction.h"

namespace orvane_desktop::eth {
namespace {

using nlohmann::json;

// Builds the text for a JSON-RPC error object. When the error carries hex data, the text reports a
// revert with the decoded Error(string) reason (or the node's message if the data is not one) and
// the data in hex. Otherwise it is "JSON-RPC error <code>: <message>", where a missing code shows
// as "?".
std::string describe_rpc_error(const json& error) {
    std::string message = error.contains("message") && error["message"].is_string()
                              ? error["message"].get<std::string>()
                              : error.dump();
    std::string code = error.contains("code") ? error["code"].dump() : "?";
    const json* data = error.contains("data") ? &error["data"] : nullptr;
    // Some nodes wrap the revert data one level deeper, as {"data": {"data": "0x..."}}; stepping
    // into that object lets both shapes reach the hex check.
    if (data && data->is_object() && data->contains("data")) data = &(*data)["data"];
    if (data && data->is_string()) {
        auto bytes = decode_hex_data(data->get<std::string>());
        if (bytes) {
            auto reason = abi::revert_reason(*bytes);
            return "Contract call reverted: " + (reason ? *reason : message) +
                   " (revert data: " + to_prefixed_hex(*bytes) + ")";
        }
    }
    return "JSON-RPC error " + code + ": " + message;
}

// Answers the text value of key, or an error when the value is not an object, lacks the key or
// holds a non-string there.
std::expected<std::string, std::string> string_field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return std::unexpected(std::string("node answer lacks the text field ") + key);
    }
    return object[key].get<std::string>();
}

// Node quantities must arrive as "0x"-prefixed hex text; a JSON number is rejected before
// U256::from_quantity parses the digits.
std::expected<U256, std::string> quantity(const json& value) {
    if (!value.is_string())
        return std::unexpected("node answered a non-text quantity: " + value.dump());
    return U256::from_quantity(value.get<std::string>());
}

// The hex text, with or without 0x, must decode to exactly N bytes; a 31- or 33-byte answer where
// N is 32 is an error, not padded or truncated.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> fixed_bytes(const std::string& text) {
    auto bytes = decode_hex_data(text);
    if (!bytes || bytes->size() != N) {
        return std::unexpected("node answered a malformed value: " + text);
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// The transaction hash and status are required. Any nonzero status counts as executed, so "0x1"
// gives true and "0x0" false. blockNumber is read only when present as text; otherwise it keeps
// its default.
std::expected<Receipt, std::string> parse_receipt(const json& value) {
    Receipt out;
    auto hash = string_field(value, "transactionHash");
    if (!hash) return std::unexpected(hash.error());
    auto parsed_hash = fixed_bytes<32>(*hash);
    if (!parsed_hash) return std::unexpected(parsed_hash.error());
    out.transaction_hash = *parsed_hash;
    auto status = string_field(value, "status");
    if (!status) return std::unexpected(status.error());
    auto status_value = U256::from_quantity(*status);
    if (!status_value) return std::unexpected(status_value.error());
    out.status = !status_value->is_zero();
    if (value.contains("blockNumber") && value["blockNumber"].is_string()) {
        auto block = quantity(value["blockNumber"]);
        if (!block) return std::unexpected(block.error());
        out.block_number = *block;
    }
    return out;
}

}  // namespace

Provider::Provider(std::string url) : url_(std::move(url)) {}

Provider::~Provider() = default;

// Only checks that the URL parses and uses http or https; no request is made, so an unreachable
// node shows up at the first request.
std::expected<std::shared_ptr<Provider>, std::string> Provider::connect(std::string_view url) {
    auto scheme = http::url_scheme(url);
    if (!scheme) return std::unexpected(scheme.error());
    if (*scheme != "https" && *scheme != "http") {
        return std::unexpected("unsupported URL scheme: " + *scheme);
    }
    return std::shared_ptr<Provider>(new Provider(std::string(url)));
}

// A 2xx status answers the body. A non-2xx status whose body is a JSON object with an error member
// also answers the body, so request can describe that error. Any other status becomes "HTTP error
// <status>: " followed by at most 200 characters of the body.
std::expected<std::string, std::string> Provider::post(const std::string& body) {
    http::Request request;
    request.url = url_;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    // A node may be far away: a body over 1 MiB waits for its go-ahead before it is sent.
    request.expect_continue = true;
    std::string answer;
    http::Handlers handlers;
    handlers.on_chunk = [&answer](std::string_view chunk) {
        answer.append(chunk);
        return http::Next::Continue;
    };
    auto sent = client_.send(request, handlers);
    if (!sent) {
        // Failures at the Request stage are passed on without the "HTTP request failed" prefix
        // that other stages get.
        if (sent.error().stage == http::Failure::Stage::Request)
            return std::unexpected(sent.error().message);
        return std::unexpected("HTTP request failed: " + sent.error().message);
    }
    long status = sent->status;
    if (status < 200 || status >= 300) {
        // Some nodes answer JSON-RPC errors with an HTTP error status; keep those readable.
        auto parsed = json::parse(answer, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("error")) return answer;
        return std::unexpected("HTTP error " + std::to_string(status) + ": " +
                               answer.substr(0, 200));
    }
    return answer;
}

// Each call takes a fresh id from the atomic counter, so requests through one Provider carry
// distinct ids. A non-null error member wins over the result. A null result is answered as is,
// which wait_for_receipt relies on.
std::expected<json, std::string> Provider::request(const std::string& method, json params) {
    json body = {{"jsonrpc", "2.0"},
                 {"id", next_id_.fetch_add(1)},
                 {"method", method},
                 {"params", std::move(params)}};
    auto answer = post(body.dump());
    if (!answer) return std::unexpected(answer.error());
    auto parsed = json::parse(*answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::unexpected("node answered something that is not a JSON-RPC response: " +
                               answer->substr(0, 200));
    }
    if (parsed.contains("error") && !parsed["error"].is_null()) {
        return std::unexpected(describe_rpc_error(parsed["error"]));
    }
    if (!parsed.contains("result")) return std::unexpected("node answer has no result");
    return parsed["result"];
}

std::expected<Bytes, std::string> Provider::call(const Address& to, ByteView data) {
    auto result =
        request("eth_call",
                json::array({{{"to", address_to_lower_hex(to)}, {"data", to_prefixed_hex(data)}},
                             "latest"}));
    if (!result) return std::unexpected(result.error());
    if (!result->is_string()) return std::unexpected("node answered a non-text call result");
    auto bytes = decode_hex_data(result->get<std::string>());
    if (!bytes) return std::unexpected("node answered malformed call data: " + bytes.error());
    return *bytes;
}

// Each round asks for the receipt first; when it is null, it asks whether the node still knows the
// transaction. A known but unmined transaction waits one interval and retries, so the loop ends
// only with a receipt, an empty optional or the first error.
std::expected<std::optional<Receipt>, std::string> Provider::wait_for_receipt(
    const Hash& hash, std::chrono::milliseconds interval) {
    const std::string hash_text = to_prefixed_hex(hash);
    while (true) {
        auto receipt = request("eth_getTransactionReceipt", json::array({hash_text}));
        if (!receipt) return std::unexpected(receipt.error());
        if (!receipt->is_null()) {
            auto parsed = parse_receipt(*receipt);
            if (!parsed) return std::unexpected(parsed.error());
            return std::optional<Receipt>(*parsed);
        }
        auto known = request("eth_getTransactionByHash", json::array({hash_text}));
        if (!known) return std::unexpected(known.error());
        if (known->is_null()) return std::optional<Receipt>();  // dropped from the node
        std::this_thread::sleep_for(interval);
    }
}

SigningClient::SigningClient(std::shared_ptr<Provider> provider, SecretKey key,
                             std::uint64_t chain_id)
    : provider_(std::move(provider)), key_(std::move(key)), chain_id_(chain_id) {}

// The four queries run in this order, and any failure stops the send before anything is signed.
// The pending nonce also counts pool transactions, so back-to-back sends from one key get
// consecutive nonces. Gas is estimated with the same from, to, value and data that are signed.
std::expected<Hash, std::string> SigningClient::send_transaction(
    const TransactionRequest& request) {
    Provider& node = *provider_;
    const std::string from = address_to_lower_hex(address());

    auto nonce_answer = node.request("eth_getTransactionCount", json::array({from, "pending"}));
    if (!nonce_answer) return std::unexpected(nonce_answer.error());
    auto nonce = quantity(*nonce_answer);
    if (!nonce) return std::unexpected(nonce.error());

    json call = {{"from", from},
                 {"to", address_to_lower_hex(request.to)},
                 {"value", request.value.to_quantity()},
                 {"data", to_prefixed_hex(request.data)}};
    auto gas_answer = node.request("eth_estimateGas", json::array({call}));
    if (!gas_answer) return std::unexpected(gas_answer.error());
    auto gas = quantity(*gas_answer);
    if (!gas) return std::unexpected(gas.error());

    auto priority_answer = node.request("eth_maxPriorityFeePerGas", json::array());
    if (!priority_answer) return std::unexpected(priority_answer.error());
    auto priority = quantity(*priority_answer);
    if (!priority) return std::unexpected(priority.error());

    auto block = node.request("eth_getBlockByNumber", json::array({"latest", false}));
    if (!block) return std::unexpected(block.error());
    // A block without baseFeePerGas belongs to a chain without EIP-1559 fees, where a type 2
    // transaction cannot be priced.
    if (!block->is_object() || !block->contains("baseFeePerGas")) {
        return std::unexpected("the latest block names no base fee (no EIP-1559 support)");
    }
    auto base_fee = quantity((*block)["baseFeePerGas"]);
    if (!base_fee) return std::unexpected(base_fee.error());

    Eip1559Transaction tx;
    tx.chain_id = chain_id_;
    tx.nonce = *nonce;
    tx.max_priority_fee_per_gas = *priority;
    // Twice the base fee plus the tip leaves room for the base fee to rise before inclusion; with
    // base fee 10 and priority 2 the cap is 10*2+2 = 22.
    tx.max_fee_per_gas = *base_fee * U256(2) + *priority;
    tx.gas_limit = *gas;
    tx.to = request.to;
    tx.value = request.value;
    tx.data = request.data;
    SignedTransaction signed_tx = sign_transaction(tx, key_);

    // The caller gets the hash the node answers; signed_tx.hash is not compared with it.
    auto sent =
        node.request("eth_sendRawTransaction", json::array({to_prefixed_hex(signed_tx.raw)}));
    if (!sent) return std::unexpected(sent.error());
    if (!sent->is_string()) return std::unexpected("node answered a non-text transaction hash");
    auto hash = fixed_bytes<32>(sent->get<std::string>());
    if (!hash) return std::unexpected(hash.error());
    return *hash;
}

}  // namespace orvane_desktop::eth
