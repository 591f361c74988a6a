#include "contracts/binding.h"

namespace orvane_desktop::contracts {

std::expected<std::vector<eth::abi::Value>, std::string> PreparedCall::call() const {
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
    PreparedCall out = *this;
    out.request_.value = wei;
    return out;
}

std::expected<PendingTransaction, std::string> PreparedCall::send() const {
    if (!client_.signer) return std::unexpected("sending a transaction needs a signing client");
    auto hash = client_.signer->send_transaction(request_);
    if (!hash) return std::unexpected(hash.error());
    return PendingTransaction(*hash, client_.provider);
}

Binding::Binding(const AbiConstant& abi, const eth::Address& address, Client client)
    : abi_(abi.get()), address_(address), client_(std::move(client)) {
    for (std::size_t i = 0; i < abi_.size(); ++i) selectors_[abi_[i].selector()] = i;
}

std::expected<PreparedCall, std::string> Binding::prepare(
    const eth::abi::Selector& selector, const std::vector<eth::abi::Value>& arguments) const {
    auto found = selectors_.find(selector);
    if (found == selectors_.end()) {
        return std::unexpected("the contract has no function with selector " +
                               eth::to_prefixed_hex(selector));
    }
    const eth::abi::Function& function = abi_[found->second];
    auto data = eth::abi::encode_call(function, arguments);
    if (!data) return std::unexpected(data.error());
    return PreparedCall(function, eth::TransactionRequest{address_, std::move(*data), eth::U256()},
                        client_);
}

std::expected<PreparedCall, std::string> Binding::prepare(
    std::string_view name, const std::vector<eth::abi::Value>& arguments) const {
    for (const auto& function : abi_) {
        if (function.name == name) return prepare(function.selector(), arguments);
    }
    return std::unexpected("the contract has no function " + std::string(name));
}

}  // namespace orvane_desktop::contracts
