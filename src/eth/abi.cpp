/*
 * Encodes call data and decodes return data in the Ethereum ABI layout for address, uint256, bool,
 * bytes32, string and tuples of these. encode_call checks the arguments against the function's
 * inputs. It then puts the selector, the first four Keccak-256 bytes of the canonical signature,
 * before the head-and-tail tuple encoding. decode and revert_reason read through Reader, which
 * follows offsets relative to each tuple's start. Reader checks every offset, length and word
 * against the data's end and returns an error instead of reading past it.
 */
#include "eth/abi.h"

#include "eth/crypto.h"

namespace orvane_desktop::eth::abi {
namespace {

constexpr std::size_t WORD = 32;

// Small sizes and offsets, as one big-endian 32-byte word.
Bytes32 word_of(std::uint64_t value) { return U256(value).to_be_bytes(); }

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes encode_value(const Value& value);

Bytes encode_tuple(const std::vector<Value>& values) {
    // Each value is encoded once: a static one goes into the head as it is, a dynamic one
    // into the tail behind an offset that needs the whole head's size first.
    std::vector<Bytes> encoded;
    std::vector<bool> dynamic;
    encoded.reserve(values.size());
    dynamic.reserve(values.size());
    std::size_t head_size = 0;
    for (const auto& v : values) {
        encoded.push_back(encode_value(v));
        dynamic.push_back(v.type().is_dynamic());
        // A dynamic value takes one offset word in the head. A static one takes its full encoding:
        // 32 bytes per scalar, more for a static tuple.
        head_size += dynamic.back() ? WORD : encoded.back().size();
    }
    Bytes head;
    Bytes tail;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (dynamic[i]) {
            // Offsets count from the tuple's own start. Example: for a uint256 and then the string
            // "ab", head_size is 64, so the offset word is 64. The tail then holds the length word
            // 2 and one padded data word, 128 bytes in all.
            append(head, word_of(head_size + tail.size()));
            append(tail, encoded[i]);
        } else {
            append(head, encoded[i]);
        }
    }
    append(head, tail);
    return head;
}

Bytes encode_value(const Value& value) {
    struct Visitor {
        Bytes operator()(const Address& a) const {
            // The address bytes are right-aligned in the word, behind WORD - a.size() zero bytes.
            Bytes out(WORD - a.size(), 0);
            append(out, a);
            return out;
        }
        Bytes operator()(const U256& u) const {
            Bytes32 w = u.to_be_bytes();
            return Bytes(w.begin(), w.end());
        }
        Bytes operator()(bool b) const {
            Bytes32 w = word_of(b ? 1 : 0);
            return Bytes(w.begin(), w.end());
        }
        Bytes operator()(const Bytes32& w) const { return Bytes(w.begin(), w.end()); }
        Bytes operator()(const std::string& s) const {
            Bytes out;
            append(out, word_of(s.size()));
            append(out, ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
            // The length word comes first, then the raw bytes padded with zeros to a multiple of
            // 32. Five bytes give 32 + 32 = 64 bytes, and an empty string gives only its 32-byte
            // length word.
            out.resize(WORD + (s.size() + WORD - 1) / WORD * WORD, 0);
            return out;
        }
        Bytes operator()(const Tuple& t) const { return encode_tuple(t); }
    };
    return std::visit(Visitor{}, value.content);
}

// Reading return data: every offset and length is checked against the data's bounds.
class Reader {
  public:
    explicit Reader(ByteView data) : data_(data) {}

    std::expected<std::vector<Value>, std::string> tuple(const std::vector<Type>& types,
                                                         std::size_t base) const {
        std::vector<Value> out;
        // A tuple with no members reads nothing, so its base may lie at or past the end. Any other
        // tuple needs a base inside the data, which also keeps data_.size() - base below from
        // wrapping.
        if (!types.empty() && base > data_.size()) return std::unexpected(OUT_OF_BOUNDS);
        std::size_t head = base;
        for (const auto& type : types) {
            std::expected<Value, std::string> value;
            if (type.is_dynamic()) {
                auto offset = word_as_size(head);
                if (!offset) return std::unexpected(offset.error());
                // The offset is relative to base, and checking it against the room left after base
                // keeps base + offset within the data.
                if (*offset > data_.size() - base) return std::unexpected(OUT_OF_BOUNDS);
                value = read(type, base + *offset);
                head += WORD;
            } else {
                value = read(type, head);
                // A static tuple sits inline, so the head advances by the sum of its members'
                // words.
                head += static_size(type);
            }
            if (!value) return std::unexpected(value.error());
            out.push_back(std::move(*value));
        }
        return out;
    }

  private:
    static constexpr const char* OUT_OF_BOUNDS = "buffer too short for the expected outputs";

    static std::size_t static_size(const Type& type) {
        if (type.kind != Kind::Tuple) return WORD;
        std::size_t size = 0;
        for (const auto& member : type.components) size += static_size(member);
        return size;
    }

    std::expected<ByteView, std::string> word(std::size_t at) const {
        if (at > data_.size() || data_.size() - at < WORD) return std::unexpected(OUT_OF_BOUNDS);
        return data_.subspan(at, WORD);
    }

    std::expected<std::size_t, std::string> word_as_size(std::size_t at) const {
        auto w = word(at);
        if (!w) return std::unexpected(w.error());
        U256 value = U256::from_be_bytes(*w);
        // A length or offset larger than the whole data cannot be valid, so it is refused before
        // any arithmetic uses it.
        if (!value.fits_u64() || value.low_u64() > data_.size()) {
            return std::unexpected(OUT_OF_BOUNDS);
        }
        return static_cast<std::size_t>(value.low_u64());
    }

    std::expected<Value, std::string> read(const Type& type, std::size_t at) const {
        if (type.kind == Kind::Tuple) {
            auto members = tuple(type.components, at);
            if (!members) return std::unexpected(members.error());
            return Value{Tuple(std::move(*members))};
        }
        if (type.kind == Kind::String) {
            auto length = word_as_size(at);
            if (!length) return std::unexpected(length.error());
            std::size_t start = at + WORD;
            // Example: at 0 with a length word of 3 needs at least 35 bytes of data; with 34 bytes
            // the read is refused.
            if (start > data_.size() || data_.size() - start < *length) {
                return std::unexpected(OUT_OF_BOUNDS);
            }
            auto bytes = data_.subspan(start, *length);
            return Value{lossy_utf8(bytes)};
        }
        auto w = word(at);
        if (!w) return std::unexpected(w.error());
        switch (type.kind) {
            case Kind::Address: {
                // The first 12 bytes must be zero, since the address takes only the word's last
                // bytes.
                for (std::size_t i = 0; i < 12; ++i) {
                    if ((*w)[i] != 0) return std::unexpected("address word has non-zero padding");
                }
                Address a{};
                std::copy(w->begin() + 12, w->end(), a.begin());
                return Value{a};
            }
            case Kind::Uint256:
                return Value{U256::from_be_bytes(*w)};
            case Kind::Bool: {
                U256 v = U256::from_be_bytes(*w);
                // Any word other than 0 or 1, such as 2, is an error instead of being read as
                // true.
                if (v > U256(1)) return std::unexpected("bool word is neither 0 nor 1");
                return Value{!v.is_zero()};
            }
            case Kind::Bytes32: {
                Bytes32 b{};
                std::copy(w->begin(), w->end(), b.begin());
                return Value{b};
            }
            default:
                return std::unexpected("unsupported type");
        }
    }

    ByteView data_;
};

}  // namespace

std::string Type::canonical_name() const {
    switch (kind) {
        case Kind::Address:
            return "address";
        case Kind::Uint256:
            return "uint256";
        case Kind::Bool:
            return "bool";
        case Kind::Bytes32:
            return "bytes32";
        case Kind::String:
            return "string";
        case Kind::Tuple:
            break;
    }
    // A tuple is written as its members' canonical names, comma-separated in parentheses with no
    // spaces, as in (address,uint256).
    std::string out = "(";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out += ",";
        out += components[i].canonical_name();
    }
    return out + ")";
}

bool Type::is_dynamic() const {
    // For other kinds the answer comes from the components, so a tuple is dynamic when any member
    // is, at any depth.
    if (kind == Kind::String) return true;
    for (const auto& member : components) {
        if (member.is_dynamic()) return true;
    }
    return false;
}

// Derived from the held content, so a tuple's type is rebuilt member by member; encode_call
// compares it with the declared input types.
Type Value::type() const {
    struct Visitor {
        Type operator()(const Address&) const { return Type::address(); }
        Type operator()(const U256&) const { return Type::uint256(); }
        Type operator()(bool) const { return Type::boolean(); }
        Type operator()(const Bytes32&) const { return Type::bytes32(); }
        Type operator()(const std::string&) const { return Type::string(); }
        Type operator()(const Tuple& t) const {
            std::vector<Type> members;
            for (const auto& v : t) members.push_back(v.type());
            return Type::tuple(std::move(members));
        }
    };
    return std::visit(Visitor{}, content);
}

std::string Function::signature() const {
    // Only inputs enter the signature, as in getTotalStake(string), so output types and names do
    // not change the selector.
    std::string out = name + "(";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i > 0) out += ",";
        out += inputs[i].type.canonical_name();
    }
    return out + ")";
}

Selector Function::selector() const {
    std::string text = signature();
    Hash digest =
        keccak256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return {digest[0], digest[1], digest[2], digest[3]};
}

Bytes encode(const std::vector<Value>& values) { return encode_tuple(values); }

std::expected<Bytes, std::string> encode_call(const Function& function,
                                              const std::vector<Value>& arguments) {
    // Arguments must match the inputs in count and, position by position, in exact type, tuple
    // structure included.
    if (arguments.size() != function.inputs.size()) {
        return std::unexpected("wrong number of arguments for " + function.name);
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!(arguments[i].type() == function.inputs[i].type)) {
            return std::unexpected("argument " + std::to_string(i) + " of " + function.name +
                                   " is not a " + function.inputs[i].type.canonical_name());
        }
    }
    Selector selector = function.selector();
    Bytes out(selector.begin(), selector.end());
    append(out, encode(arguments));
    return out;
}

std::expected<std::vector<Value>, std::string> decode(const std::vector<Type>& types,
                                                      ByteView data) {
    // Return data is read as one tuple of the outputs, starting at offset 0.
    return Reader(data).tuple(types, 0);
}

std::optional<std::string> revert_reason(ByteView data) {
    // Error(string)
    static constexpr Selector ERROR_SELECTOR = {0x08, 0xc3, 0x79, 0xa0};
    // Data shorter than a selector, or starting with another selector, is not a standard revert
    // message.
    if (data.size() < 4 ||
        !std::equal(ERROR_SELECTOR.begin(), ERROR_SELECTOR.end(), data.begin())) {
        return std::nullopt;
    }
    // The message follows the selector as one ABI-encoded string; malformed data also yields no
    // reason instead of an error.
    auto values = decode({Type::string()}, data.subspan(4));
    if (!values) return std::nullopt;
    return std::get<std::string>((*values)[0].content);
}

}  // namespace orvane_desktop::eth::abi
