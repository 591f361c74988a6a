/*
 * Tests how the shell serves its built-in web page from Brotli-compressed entries. compress stores
 * text as the entries are expected to be stored, and StoredFixture builds a small page with one
 * entry that does not decode. POLICY and EXPECTED_POLICY give the policy every served HTML
 * document must carry. serve_page_file maps a request path to an entry, trying .html, then
 * /index.html, then the page document, and decodes it. The last test checks that the real page's
 * script hash matches its bundle.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "shell/shell.h"

using namespace orvane_desktop::shell;

namespace {

std::vector<unsigned char> compress(const std::string& text) {
    // BrotliEncoderMaxCompressedSize bounds the output for this input; the buffer is then shrunk
    // to the size the encoder reports.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small page as the build step stores it, with one damaged entry.
class StoredFixture {
  public:
    StoredFixture() {
        add("/index.html", "<!doctype html><html><body>page</body></html>");
        add("/assets/index-abc.js", "console.log('bundle');");
        add("/assets/index-abc.css", "body{}");
        add("/assets/my file.css", "p{}");
        // The test expects image/png here and for "/blob", which has no extension, so the type
        // follows from these leading bytes and not from the name.
        add("/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
        add("/about.html", "<!doctype html><p>about</p>");
        add("/docs/index.html", "<!doctype html><p>docs</p>");
        add("/blob", std::string("\x89PNG\r\n\x1a\n", 8));
        // These bytes do not decode; "/broken.js" is appended after the good entries.
        damaged_ = {0x1b, 0xff, 0x00, 0x12};
        // files_ is assembled only after every add, from members the fixture keeps for as long as
        // page exists.
        for (std::size_t i = 0; i < keys_.size(); ++i) files_.push_back({keys_[i], data_[i]});
        files_.push_back({"/broken.js", damaged_});
        page = StoredPage{files_, hashes_};
    }
    StoredPage page;

  private:
    void add(std::string key, const std::string& body) {
        keys_.push_back(std::move(key));
        data_.push_back(compress(body));
    }
    std::vector<std::string> keys_;
    std::vector<std::vector<unsigned char>> data_;
    std::vector<unsigned char> damaged_;
    std::vector<PageFile> files_;
    // This one hash source is what follows 'self' in the script-src of EXPECTED_POLICY.
    std::vector<std::string_view> hashes_{"'sha256-AAAA'"};
};

// The default sources turned into directives, shared by all tests.
const std::vector<PolicyDirective> POLICY = configured_policy(default_policy_sources());

// Directives are joined by "; " in their configured order, and sources by spaces; only script-src
// gains the fixture hash.
const char* EXPECTED_POLICY =
    "default-src 'self'; script-src 'self' 'sha256-AAAA'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src "
    "https://fonts.gstatic.com; "
    "connect-src 'self' https://*.base.org https://localhost:* http://localhost:*; img-src 'self' "
    "data: blob:";

}  // namespace

TEST(StoredPage, serves_the_page_document_for_the_root_the_empty_path_and_router_paths) {
    StoredFixture fixture;
    // The root, an empty path, app routes, a query and a missing file with an extension all
    // resolve to the page document, which alone carries the policy.
    for (const char* path :
         {"/", "", "/settings", "/workspace", "/workspace/", "/setup?x", "/no/such/file.js"}) {
        SCOPED_TRACE(path);
        auto served = serve_page_file(fixture.page, POLICY, path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, "/index.html");
        EXPECT_EQ(served->body, "<!doctype html><html><body>page</body></html>");
        EXPECT_EQ(served->content_type, "text/html");
        ASSERT_TRUE(served->content_security_policy);
        EXPECT_EQ(*served->content_security_policy, EXPECTED_POLICY);
    }
}

TEST(StoredPage, serves_assets_decoded_with_their_content_type_and_no_policy) {
    StoredFixture fixture;
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // The %20 in the third path is decoded before lookup, so it matches the key containing a
    // space.
    for (auto c :
         {Case{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
          Case{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
          Case{"/assets/my%20file.css", "/assets/my file.css", "text/css"},
          Case{"/favicon.png", "/favicon.png", "image/png"}, Case{"/blob", "/blob", "image/png"}}) {
        SCOPED_TRACE(c.path);
        auto served = serve_page_file(fixture.page, POLICY, c.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        // Assets carry no content security policy.
        EXPECT_FALSE(served->content_security_policy);
    }
    EXPECT_EQ(serve_page_file(fixture.page, POLICY, "/assets/index-abc.js")->body,
              "console.log('bundle');");
}

TEST(StoredPage, tries_the_html_and_index_fallbacks_before_the_page_document) {
    StoredFixture fixture;
    // With no exact entry, "/about" tries "/about.html", and "/docs" or "/docs/" tries
    // "/docs/index.html", before any fallback to the page document.
    EXPECT_EQ(serve_page_file(fixture.page, POLICY, "/about")->key, "/about.html");
    EXPECT_EQ(serve_page_file(fixture.page, POLICY, "/docs")->key, "/docs/index.html");
    EXPECT_EQ(serve_page_file(fixture.page, POLICY, "/docs/")->key, "/docs/index.html");
    auto about = serve_page_file(fixture.page, POLICY, "/about");
    // An HTML file found by a fallback still gets the policy.
    EXPECT_TRUE(about->content_security_policy);
}

TEST(StoredPage, treats_an_entry_that_does_not_decode_as_missing) {
    StoredFixture fixture;
    // A damaged entry is treated like a missing one, so the fallback to the page document applies.
    EXPECT_EQ(serve_page_file(fixture.page, POLICY, "/broken.js")->key, "/index.html");

    std::vector<unsigned char> damaged{0x00, 0x01};
    std::vector<PageFile> files{{"/index.html", damaged}};
    // If the page document itself does not decode, nothing is left to serve and the answer is
    // empty.
    EXPECT_FALSE(serve_page_file(StoredPage{files, {}}, POLICY, "/"));
}

TEST(StoredPage, decodes_percent_escapes_and_leaves_broken_ones_alone) {
    EXPECT_EQ(percent_decode("/a%20b"), "/a b");
    // Hex digits may be upper or lower case: 41 gives "A" and 6a gives "j".
    EXPECT_EQ(percent_decode("%41%6a"), "Aj");
    // A "%" without two following hex digits stays as it is, and decoding carries on after it, as
    // "%zz%2F" becoming "%zz/" shows.
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%2F"), "%zz/");
}

TEST(StoredPage, puts_self_first_into_a_script_directive_that_receives_hashes) {
    // The script directive has no 'self'. It gains one in front only when hashes are appended, and
    // the hashes keep their order.
    std::vector<PolicyDirective> policy{{"script-src", {"https://cdn.example"}},
                                        {"img-src", {"data:"}}};
    std::vector<std::string_view> hashes{"'sha256-X'", "'sha256-Y'"};
    EXPECT_EQ(content_security_policy(policy, hashes),
              "script-src 'self' https://cdn.example 'sha256-X' 'sha256-Y'; img-src data:");
    // With no hashes, the directive is left untouched.
    EXPECT_EQ(content_security_policy(policy, {}), "script-src https://cdn.example; img-src data:");
}

TEST(StoredPage, the_built_in_page_carries_the_hash_of_its_decoded_script_bundle) {
    const StoredPage& page = stored_page();
    auto document = serve_page_file(page, POLICY, "/");
    ASSERT_TRUE(document);
    ASSERT_EQ(page.script_hashes.size(), 1u);

    // The bundle is the module script that the document loads.
    auto at = document->body.find("<script");
    ASSERT_NE(at, std::string::npos);
    // Takes the src attribute of the first script tag in the document as the bundle's path.
    auto src = document->body.find("src=\"", at) + 5;
    std::string bundle_path = document->body.substr(src, document->body.find('"', src) - src);
    auto bundle = serve_page_file(page, POLICY, bundle_path);
    ASSERT_TRUE(bundle);
    ASSERT_EQ(bundle->key, bundle_path);
    EXPECT_EQ(bundle->content_type, "text/javascript");

    // SHA-256 gives 32 bytes. Their Base64 form is 44 characters plus EVP_EncodeBlock's closing
    // NUL, which fits the 64-byte buffer.
    unsigned char digest[32];
    unsigned int length = 0;
    ASSERT_TRUE(EVP_Digest(bundle->body.data(), bundle->body.size(), digest, &length, EVP_sha256(),
                           nullptr));
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, digest, 32);
    std::string hash_source = "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'";
    // The stored hash must match the digest of the decoded bundle, and the served document's
    // script-src must list it right after 'self'.
    EXPECT_EQ(page.script_hashes[0], hash_source);
    EXPECT_NE(document->content_security_policy->find("script-src 'self' " + hash_source + ";"),
              std::string::npos);

    auto icon = serve_page_file(page, POLICY, "/favicon.png");
    EXPECT_EQ(icon->key, "/favicon.png");
    EXPECT_EQ(icon->content_type, "image/png");
}
