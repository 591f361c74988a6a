#include "base64/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane_desktop;

TEST(Base64, reads_only_canonical_text) {
    struct Case {
        std::string input;
        std::string error;  // empty: decodes to `output`
        std::string output;
    };
    for (const auto& c : std::vector<Case>{
             {"", "", ""},
             {"Zg==", "", "f"},
             {"Zm8=", "", "fo"},
             {"Zm9v", "", "foo"},
             {"Zm9vYmFy", "", "foobar"},
             {"Zg", "Invalid padding", ""},
             {"Zg=", "Invalid padding", ""},
             {"Zm8", "Invalid padding", ""},
             {"Zm9vY", "Encoded text cannot have a 6-bit remainder.", ""},
             {"Zm9vY!", "Invalid byte 33, offset 5.", ""},
             {"Zm9v!", "Invalid byte 33, offset 4.", ""},
             {"Zh==", "Invalid last symbol 104, offset 1.", ""},
             {"Zm9=", "Invalid last symbol 57, offset 2.", ""},
             {"Z===", "Invalid byte 61, offset 1.", ""},
             {"Zg==Zm9v", "Invalid byte 61, offset 2.", ""},
             {"Zg=a", "Invalid byte 61, offset 2.", ""},
             {"Zm 9v", "Encoded text cannot have a 6-bit remainder.", ""},
             {"Zm 9vYQ=", "Invalid byte 32, offset 2.", ""},
             {"Zm9vYmFy====", "Invalid byte 61, offset 8.", ""},
         }) {
        auto decoded = base64::decode(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << c.input << ": " << decoded.error();
            EXPECT_EQ(*decoded, c.output);
        } else {
            ASSERT_FALSE(decoded) << c.input;
            EXPECT_EQ(decoded.error(), c.error) << c.input;
        }
    }
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    EXPECT_EQ(base64::decode(base64::encode(all_bytes)).value(), all_bytes);
}
