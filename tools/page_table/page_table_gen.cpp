// Build-time tool: turns the page's built files into a C++ table of brotli-compressed
// files, with the hash source of the page's script bundle for the policy's "script-src".
//
//   page_table_gen <page-folder> <output.cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::string bytes;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                  static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The `src` of the first script element of the page document that names one.
std::optional<std::string> script_source(const std::string& html) {
    std::size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        std::size_t end = html.find('>', at);
        if (end == std::string::npos) break;
        std::string tag = html.substr(at, end - at);
        std::size_t src = tag.find(" src=");
        if (src != std::string::npos) {
            std::size_t start = src + 5;
            char quote = tag[start];
            if (quote == '"' || quote == '\'') {
                std::size_t close = tag.find(quote, start + 1);
                if (close != std::string::npos) return tag.substr(start + 1, close - start - 1);
            }
        }
        at = end;
    }
    return std::nullopt;
}

std::string key_of(std::string source) {
    if (auto query = source.find_first_of("?#"); query != std::string::npos) source.resize(query);
    if (source.starts_with("./")) source.erase(0, 1);
    if (!source.starts_with("/")) source.insert(0, "/");
    return source;
}

// A C++ string literal of a key (file names with quotes or backslashes stay intact).
std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    static const char* HEX = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out << "0x" << HEX[b >> 4] << HEX[b & 15] << ',';
        if (i % 20 == 19) out << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: page_table_gen <page-folder> <output.cpp>\n";
        return 2;
    }
    try {
        fs::path root = argv[1];
        std::vector<Entry> entries;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) continue;
            auto relative = fs::relative(item.path(), root).generic_string();
            bool hidden = relative.starts_with(".") || relative.find("/.") != std::string::npos;
            if (hidden) continue;
            entries.push_back({"/" + relative, read_file(item.path())});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        auto index = std::find_if(entries.begin(), entries.end(),
                                  [](const Entry& e) { return e.key == "/index.html"; });
        if (index == entries.end())
            throw std::runtime_error("the page has no index.html in " + root.string());

        std::optional<std::string> bundle;
        if (auto source = script_source(index->bytes)) {
            auto key = key_of(*source);
            auto found = std::find_if(entries.begin(), entries.end(),
                                      [&](const Entry& e) { return e.key == key; });
            if (found == entries.end())
                throw std::runtime_error("index.html names a missing script " + key);
            bundle = "'sha256-" + sha256_base64(found->bytes) + "'";
        }

        std::ostringstream out;
        out << "// Generated from the page's built files by page_table_gen. Do not edit.\n"
               "#include \"shell/shell.h\"\n\nnamespace orvane_desktop::shell {\n\nnamespace {\n\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto compressed = compress(entries[i].bytes);
            out << "// " << entries[i].key << ": " << entries[i].bytes.size() << " bytes\n"
                << "const unsigned char FILE_" << i << "[] = {\n";
            write_bytes(out, compressed);
            out << "\n};\n\n";
        }
        out << "const PageFile FILES[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "    {" << c_string(entries[i].key) << ", {FILE_" << i << ", sizeof FILE_" << i
                << "}},\n";
        }
        out << "};\n\n";
        if (bundle) {
            out << "const std::string_view SCRIPT_HASHES[] = {\"" << *bundle << "\"};\n\n"
                << "const StoredPage PAGE{FILES, SCRIPT_HASHES};\n\n";
        } else {
            out << "const StoredPage PAGE{FILES, {}};\n\n";
        }
        out << "}  // namespace\n\nconst StoredPage& stored_page() { return PAGE; }\n\n"
               "}  // namespace orvane_desktop::shell\n";

        std::string text = out.str();
        fs::path target = argv[2];
        std::error_code ignored;
        if (fs::exists(target, ignored) && read_file(target) == text) return 0;
        fs::path temporary = target;
        temporary += ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file.good()) throw std::runtime_error("cannot write " + temporary.string());
        }
        fs::rename(temporary, target);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "page_table_gen: " << e.what() << "\n";
        return 1;
    }
}
