// Recursive-length-prefix encoding, the wire form of signed transactions.
#pragma once

#include <vector>

#include "eth/types.h"

namespace orvane_desktop::eth::rlp {

Bytes encode_bytes(ByteView bytes);
Bytes encode_uint(const U256& value);  // minimal big-endian bytes; zero is the empty string
Bytes encode_list(const std::vector<Bytes>& encoded_items);

}  // namespace orvane_desktop::eth::rlp
