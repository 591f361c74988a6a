/*
 * Carries a contract call from encoding to result. Binding::prepare finds the function by selector
 * in the contract's ABI constant and encodes the arguments into a PreparedCall. That call is then
 * either read with call(), or given attached wei with value() and sent with send() through the
 * signing client, which yields a PendingTransaction.
 */
#include "contracts/binding.h"

namespace orvane_desktop::contracts {

std::expected<std::vector<eth::abi::Value>, std::string> PreparedCall::call() const {
    // The node runs the call without a transaction, and its raw answer is decoded against the
    // function's declared output types, in their order.
    auto answer = client_.provider->call(request_.to, request_.data);
    if (!answer) return std::unexpected(answer.error());
    std::vector<eth::abi::Type> types;
    for (const auto& output : function_.outputs) types.push_back(output.type);
    auto decoded = eth::abi::decode(types, *answer);
    if (!decoded) {
        return std::unexpected("the answer of " + function_.name + " does not decode (" +
                               std::to_string(answer->size()) + " bytes): " + decoded.error());
    }
    return decoded;
}

PreparedCall PreparedCall::value(const eth::U256& wei) const {
    // Works on a copy, so one prepared call can be sent with different amounts.
    PreparedCall out = *this;
    out.request_.value = wei;
    return out;
}

std::expected<PendingTransaction, std::string> PreparedCall::send() const {
    // A plain client has no signer, so only bindings made with Client::signing can send.
    if (!client_.signer) return std::unexpected("sending a transaction needs a signing client");
    auto hash = client_.signer->send_transaction(request_);
    if (!hash) return std::unexpected(hash.error());
    return PendingTransaction(*hash, client_.provider);
}

std::expected<PreparedCall, std::string> Binding::prepare(
    const eth::abi::Selector& selector, const std::vector<eth::abi::Value>& arguments) const {
    const eth::abi::Function* function = abi_->find(selector);
    if (!function) {
        return std::unexpected("the contract has no function with selector " +
                               eth::to_prefixed_hex(selector));
    }
    auto data = eth::abi::encode_call(*function, arguments);
    if (!data) return std::unexpected(data.error());
    return PreparedCall(*function, eth::TransactionRequest{address_, std::move(*data), eth::U256()},
                        client_);
}

}  // namespace orvane_desktop::contracts
