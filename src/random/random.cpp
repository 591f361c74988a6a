#include "random/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace orvane_desktop::random {

std::vector<unsigned char> bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("the system's random source failed");
    return out;
}

std::string uuid_v4() {
    auto b = bytes(16);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

}  // namespace orvane_desktop::random
