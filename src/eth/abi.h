// Contract ABI: function entries, selectors, and the standard encoding of call arguments and
// decoding of return data for the types the application uses.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "eth/types.h"

namespace orvane_desktop::eth::abi {

enum class Kind { Address, Uint256, Bool, Bytes32, String, Tuple };

struct Type {
    Kind kind = Kind::Uint256;
    std::vector<Type> components;  // tuple members

    static Type address() { return {Kind::Address, {}}; }
    static Type uint256() { return {Kind::Uint256, {}}; }
    static Type boolean() { return {Kind::Bool, {}}; }
    static Type bytes32() { return {Kind::Bytes32, {}}; }
    static Type string() { return {Kind::String, {}}; }
    static Type tuple(std::vector<Type> members) { return {Kind::Tuple, std::move(members)}; }

    std::string canonical_name() const;  // "uint256", "(string,address)", ...
    bool is_dynamic() const;
    friend bool operator==(const Type&, const Type&) = default;
};

struct Value;
using Tuple = std::vector<Value>;

struct Value {
    std::variant<Address, U256, bool, Bytes32, std::string, Tuple> content;

    Type type() const;
    friend bool operator==(const Value&, const Value&) = default;
};

struct Param {
    std::string name;  // empty for an unnamed output
    Type type;
};

enum class StateMutability { Pure, View, NonPayable, Payable };

using Selector = std::array<std::uint8_t, 4>;

struct Function {
    std::string name;
    std::vector<Param> inputs;
    std::vector<Param> outputs;
    StateMutability state_mutability = StateMutability::NonPayable;

    // The name and the input types in parentheses, without blanks or parameter names.
    std::string signature() const;
    // First four bytes of the Keccak-256 digest of the signature.
    Selector selector() const;
};

// Encodes the values as one tuple (the argument block of a call).
Bytes encode(const std::vector<Value>& values);
// The selector followed by the encoded arguments; the values must match the inputs.
std::expected<Bytes, std::string> encode_call(const Function& function,
                                              const std::vector<Value>& arguments);
// Decodes return data as the tuple of the given types.
std::expected<std::vector<Value>, std::string> decode(const std::vector<Type>& types,
                                                      ByteView data);

// Error(string) revert data to its reason, if it is one.
std::optional<std::string> revert_reason(ByteView data);

}  // namespace orvane_desktop::eth::abi
