/*
 * Tests the Ethereum value helpers: address parsing with its lower-case and checksum forms, strict
 * hex decoding, UTF-8 fault finding, 256-bit unsigned conversion and arithmetic, Keccak-256,
 * secret-key checks and address derivation, RLP encoding, and the offline URL check in
 * Provider::connect. Each test calls the functions directly with fixed inputs and compares exact
 * outputs, error texts included, so rewording a parser message breaks these tests.
 */
#include "eth/types.h"

#include <cryptopp/keccak.h>
#include <gtest/gtest.h>

#include <vector>

#include "eth/client.h"
#include "eth/crypto.h"
#include "eth/rlp.h"

namespace orvane_desktop::eth {
namespace {

// Copies the characters as raw bytes with no terminator, which is the input the hash and RLP
// encoders take.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(EthAddress, reads_the_same_bytes_whatever_the_case_of_the_digits) {
    auto mixed = parse_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
    auto lower = parse_address("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
    auto upper = parse_address("0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED");
    auto bare = parse_address("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
    ASSERT_TRUE(mixed && lower && upper && bare);
    EXPECT_EQ(*mixed, *lower);
    EXPECT_EQ(*mixed, *upper);
    EXPECT_EQ(*mixed, *bare);
    // The output is lower case with a 0x prefix, whatever case the input had.
    EXPECT_EQ(address_to_lower_hex(*mixed), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
}

TEST(EthAddress, skips_white_space_between_digits) {
    // Spaces, tabs and CR/LF inside and after the digits are dropped before the 40-digit length is
    // judged.
    auto spaced = parse_address("0x5aae b605\t3f3e94c9b9a09f33669435e7ef1b\r\neaed  ");
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(address_to_lower_hex(*spaced), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
}

TEST(EthAddress, refuses_malformed_text_with_the_parsers_messages) {
    struct Case {
        std::string input;
        std::string error;
    };
    // One digit short of an address, so each case below adds or breaks exactly one digit.
    const std::string digits39 = "5aaeb6053f3e94c9b9a09f33669435e7ef1beae";
    // Length is judged before characters: 39 or 41 digits fail on length even with good digits. A
    // bad digit in a 40-digit body is reported by its index after the 0x prefix, so the trailing z
    // is at 39. An upper-case 0X is reported as a bad X at index 1 rather than as a length fault.
    // The two-byte é counts as one character, so the body still has 40 and the message quotes the
    // whole sequence at index 10.
    for (const auto& c : std::vector<Case>{
             {"abc", "Invalid input length"},
             {"", "Invalid input length"},
             {"0x" + digits39, "Invalid input length"},
             {"0x" + digits39 + "z", "Invalid character 'z' at position 39"},
             {"0x" + digits39 + "dd", "Invalid input length"},
             {"0xg" + digits39, "Invalid character 'g' at position 0"},
             {"0X" + digits39 + "d", "Invalid character 'X' at position 1"},
             {"0x" + digits39.substr(0, 10) + "\xc3\xa9" + digits39.substr(10),
              "Invalid character '\xc3\xa9' at position 10"},
         }) {
        auto parsed = parse_address(c.input);
        ASSERT_FALSE(parsed) << c.input;
        EXPECT_EQ(parsed.error(), c.error) << c.input;
    }
}

TEST(EthAddress, writes_the_mixed_case_checksum_form) {
    for (std::string expected : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                                 "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                                 "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
                                 "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
        auto parsed = parse_address(expected);
        ASSERT_TRUE(parsed);
        // Parsing and writing back must reproduce the exact letter case of each input, and that
        // case is the checksum.
        EXPECT_EQ(address_to_checksum_hex(*parsed), expected);
    }
}

TEST(EthHex, strict_reading_reports_odd_length_before_bad_characters) {
    EXPECT_EQ(decode_hex_strict("abc").error(), "Odd number of digits");
    // The z would also be invalid, but an odd digit count is reported first.
    EXPECT_EQ(decode_hex_strict("zbc").error(), "Odd number of digits");
    // Strict reading takes no 0x prefix, so the X is a bad character at index 1.
    EXPECT_EQ(decode_hex_strict("0X12").error(), "Invalid character 'X' at position 1");
    // A newline and a quote are shown escaped in the message, so control characters stay readable.
    EXPECT_EQ(decode_hex_strict("12\n4").error(), "Invalid character '\\n' at position 2");
    EXPECT_EQ(decode_hex_strict("12'4").error(), "Invalid character '\\'' at position 2");
    // Upper-case digits are accepted, and to_hex always writes lower case.
    EXPECT_EQ(to_hex(*decode_hex_strict("00FFaB")), "00ffab");
}

TEST(EthUtf8, finds_the_first_bad_sequence_and_its_length) {
    struct Case {
        Bytes bytes;
        std::optional<std::size_t> valid_up_to;
        std::optional<std::size_t> length;
    };
    // valid_up_to is the index where the bad sequence starts. length is how many bytes form it, or
    // nullopt when the text ends inside a sequence that could still be completed, as E2 82 does. A
    // byte that can never start a sequence (FF, C0) gives 1. A prefix that is valid so far and
    // then meets a non-continuation byte gives the prefix's length: E2 82 then x gives 2, and F0
    // 9F 98 then x gives 3. ED A0 is refused at its second byte, so it gives 1.
    for (const auto& c : std::vector<Case>{
             {ascii("plain"), std::nullopt, std::nullopt},
             {{'a', 0xC3, 0xA9}, std::nullopt, std::nullopt},
             {{'a', 0xFF, 'b'}, 1, 1},
             {{'a', 'b', 0xE2, 0x82}, 2, std::nullopt},
             {{0xE2, 0x82, 'x'}, 0, 2},
             {{0xED, 0xA0, 0x80}, 0, 1},  // a surrogate half
             {{0xF0, 0x9F, 0x98, 'x'}, 0, 3},
             {{0xC0, 0x80}, 0, 1},
         }) {
        auto fault = find_utf8_fault(c.bytes);
        // Whether a fault exists is compared first; its index and length are compared only when
        // both sides agree there is one.
        EXPECT_EQ(fault.has_value(), c.valid_up_to.has_value()) << to_hex(c.bytes);
        if (fault && c.valid_up_to) {
            EXPECT_EQ(fault->valid_up_to, *c.valid_up_to) << to_hex(c.bytes);
            EXPECT_EQ(fault->length, c.length) << to_hex(c.bytes);
        }
    }
    // The bad byte becomes U+FFFD (EF BF BD), and the bytes on each side are kept.
    EXPECT_EQ(lossy_utf8(Bytes{'a', 0xFF, 'b'}),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(EthU256, converts_between_bytes_decimal_and_quantities) {
    Bytes32 all_ones;
    all_ones.fill(0xFF);
    // Thirty-two 0xFF bytes read big-endian give 2^256 - 1, the largest value.
    U256 max = U256::from_be_bytes(all_ones);
    EXPECT_EQ(max.to_decimal(),
              "115792089237316195423570985008687907853269984665640564039457584007913129639935");
    EXPECT_EQ(U256().to_decimal(), "0");
    EXPECT_EQ(U256(1000000000000000000ULL).to_decimal(), "1000000000000000000");
    // UINT64_MAX + 1 = 2^64, the smallest value that no longer fits in 64 bits, so the sum must
    // carry.
    U256 two_to_64 = U256(UINT64_MAX) + U256(1);
    EXPECT_FALSE(two_to_64.fits_u64());
    EXPECT_EQ(two_to_64.to_decimal(), "18446744073709551616");
    EXPECT_EQ(two_to_64.to_quantity(), "0x10000000000000000");
    // Zero is written as 0x0, not as a bare 0x or as 0x00.
    EXPECT_EQ(U256().to_quantity(), "0x0");
    EXPECT_EQ(*U256::from_quantity("0x3b9aca00"), U256(1000000000));
    // A quantity needs the 0x prefix and at least one digit after it.
    EXPECT_FALSE(U256::from_quantity("12"));
    EXPECT_FALSE(U256::from_quantity("0x"));
    EXPECT_EQ(U256::from_decimal(max.to_decimal()).value(), max);
    // 2^256, one above the largest value, is refused rather than wrapped to zero.
    EXPECT_FALSE(U256::from_decimal(
        "115792089237316195423570985008687907853269984665640564039457584007913129639936"));
    EXPECT_EQ(U256(3) * U256(7) + U256(2), U256(23));
    EXPECT_LT(U256(5), two_to_64);
}

TEST(EthKeccak, hashes_like_the_reference_vectors) {
    EXPECT_EQ(to_hex(keccak256({})),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    // Only the first four bytes, eight hex digits, are compared, the length of a function
    // selector.
    EXPECT_EQ(to_hex(keccak256(ascii("getTotalStake(string)"))).substr(0, 8), "901dec01");
    EXPECT_EQ(to_hex(keccak256(ascii("abc"))),
              "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    EXPECT_EQ(to_hex(keccak256(ascii("The quick brown fox jumps over the lazy dog"))),
              "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
}

// Every length up to a few blocks, those at the block edges (135, 136, 137, 272 bytes) among
// them: the same digest as Crypto++'s Keccak-256.
TEST(EthKeccak, hashes_every_length_as_crypto_pp_does) {
    // A fixed linear congruential generator fills 700 bytes, so every run hashes the same data.
    // Taking bits 16 to 23 of the state avoids its weak low bits.
    std::vector<std::uint8_t> bytes(700);
    std::uint32_t seed = 12345;
    for (auto& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    // Every prefix length from 0 to 700 is hashed. The 136-byte Keccak-256 rate is crossed five
    // times, at 136, 272, 408, 544 and 680.
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        CryptoPP::Keccak_256 reference;
        reference.Update(bytes.data(), size);
        Hash expected{};
        // A fresh Crypto++ object for each size gives the digest of that prefix alone.
        reference.Final(expected.data());
        // ASSERT stops at the first length that differs, and the message names it.
        ASSERT_EQ(to_hex(keccak256(ByteView(bytes.data(), size))), to_hex(expected)) << size;
    }
}

TEST(EthKeys, derives_the_address_of_a_known_key) {
    auto key =
        SecretKey::from_hex("0xa96c63994b28db34f2a83f2685318bef97bf9bc0a8089260553b72727189361a");
    ASSERT_TRUE(key) << key.error();
    // The derived address is compared in checksum form, so letter case is checked as well as
    // value.
    EXPECT_EQ(address_to_checksum_hex(key->address()),
              "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266");
    auto other =
        SecretKey::from_hex("4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1");
    ASSERT_TRUE(other);
    EXPECT_EQ(address_to_checksum_hex(other->address()),
              "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");
}

TEST(EthKeys, refuses_zero_and_scalars_not_below_the_group_order) {
    // n is the group order, and valid secret keys lie in 1 to n - 1.
    const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    const std::string n_minus_1 =
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
    // Zero, n and 2^256 - 1 lie outside the range and are refused, while n - 1 and 1, its two
    // ends, are accepted.
    EXPECT_FALSE(SecretKey::from_hex(std::string(64, '0')));
    EXPECT_FALSE(SecretKey::from_hex(n));
    EXPECT_FALSE(SecretKey::from_hex(std::string(64, 'f')));
    EXPECT_TRUE(SecretKey::from_hex(n_minus_1));
    EXPECT_TRUE(SecretKey::from_hex(std::string(63, '0') + "1"));
}

TEST(EthRlp, encodes_strings_numbers_and_lists) {
    // A short string is written as 0x80 plus its length, then its bytes: dog is 3 bytes, so the
    // prefix is 0x83.
    EXPECT_EQ(to_hex(rlp::encode_bytes(ascii("dog"))), "83646f67");
    EXPECT_EQ(to_hex(rlp::encode_bytes({})), "80");
    // A single byte below 0x80 is its own encoding, while 0x80 itself needs the prefix 0x81.
    EXPECT_EQ(to_hex(rlp::encode_bytes(Bytes{0x7f})), "7f");
    EXPECT_EQ(to_hex(rlp::encode_bytes(Bytes{0x80})), "8180");
    // Integers are written big-endian with no leading zeros. Zero becomes the empty string 0x80,
    // and 1024 becomes the two bytes 04 00 under 0x82.
    EXPECT_EQ(to_hex(rlp::encode_uint(U256())), "80");
    EXPECT_EQ(to_hex(rlp::encode_uint(U256(15))), "0f");
    EXPECT_EQ(to_hex(rlp::encode_uint(U256(1024))), "820400");
    // A list's prefix is 0xc0 plus its payload length: two 4-byte items give 8, so c8.
    EXPECT_EQ(to_hex(rlp::encode_list(
                  {rlp::encode_bytes(ascii("cat")), rlp::encode_bytes(ascii("dog"))})),
              "c88363617483646f67");
    EXPECT_EQ(to_hex(rlp::encode_list({})), "c0");
    std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
    // The text is 56 bytes, past the 55-byte short form, so the prefix is 0xb8 followed by one
    // length byte, 0x38 = 56.
    EXPECT_EQ(to_hex(rlp::encode_bytes(ascii(lorem))).substr(0, 4), "b838");
}

}  // namespace
}  // namespace orvane_desktop::eth

namespace orvane_desktop::eth {
namespace {

TEST(EthProvider, parses_the_endpoint_url_without_touching_the_network) {
    // connect only parses the URL, so these pass with nothing listening.
    EXPECT_TRUE(Provider::connect("https://sepolia.base.org"));
    EXPECT_TRUE(Provider::connect("http://127.0.0.1:8545"));
    // A missing scheme, an unsupported scheme and a scheme with no host are each refused with a
    // non-empty message.
    for (std::string bad : {"", "not a url", "sepolia.base.org", "ftp://example.org", "https://"}) {
        auto provider = Provider::connect(bad);
        EXPECT_FALSE(provider) << bad;
        if (!provider) {
            EXPECT_FALSE(provider.error().empty());
        }
    }
}

}  // namespace
}  // namespace orvane_desktop::eth
