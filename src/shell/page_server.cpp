// Serving the stored page: the path rules, the policy header and the content types.
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/shell.h"

namespace orvane_desktop::shell {

namespace {

// Returns the digit's value, 0 to 15, for either case of letter, and -1 for any other character,
// which `percent_decode` reads as "leave the escape as it is".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Linear scan comparing the whole stored path. With duplicate paths the first entry wins. The
// returned pointer points into `page.files`, so it is only valid while that span is.
const PageFile* find_file(const StoredPage& page, std::string_view key) {
    auto found = std::find_if(page.files.begin(), page.files.end(),
                              [&](const PageFile& f) { return f.path == key; });
    return found == page.files.end() ? nullptr : &*found;
}

}  // namespace

PolicySources default_policy_sources() {
    return {
        .font_stylesheet_origin = "https://fonts.googleapis.com",
        .font_file_origin = "https://fonts.gstatic.com",
        .chain_provider_domain = "base.org",
    };
}

std::vector<PolicyDirective> configured_policy(const PolicySources& sources) {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'", sources.font_stylesheet_origin}},
        {"font-src", {sources.font_file_origin}},
        {"connect-src",
         {"'self'", "https://*." + sources.chain_provider_domain, "https://localhost:*",
          "http://localhost:*"}},
        {"img-src", {"'self'", "data:", "blob:"}},
    };
}

std::string content_security_policy(const std::vector<PolicyDirective>& directives,
                                    std::span<const std::string_view> script_hashes) {
    std::string header;
    for (const auto& directive : directives) {
        // Works on a copy so the caller's directives are never changed, and the function can be
        // called again for every HTML answer.
        std::vector<std::string> sources = directive.sources;
        if (directive.name == "script-src" && !script_hashes.empty()) {
            // "'self'" is put first only when it is missing; if it is already in the list, it
            // stays where it is. With no hashes, "script-src" is emitted exactly as configured.
            if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
                sources.insert(sources.begin(), "'self'");
            }
            for (auto hash : script_hashes) sources.emplace_back(hash);
        }
        if (!header.empty()) header += "; ";
        header += directive.name;
        // For example, default-src ['self'] and script-src ['self'] with one hash H give
        // "default-src 'self'; script-src 'self' H".
        for (const auto& source : sources) header += " " + source;
    }
    return header;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The `i + 2 < size` check makes sure two characters follow. "%41" (size 3, i 0) becomes
        // "A", while a trailing "%4" is copied literally. A single pass means "%2541" yields
        // "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string content_type_for(std::string_view key, std::string_view body) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> BY_EXTENSION{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    // Table order decides, and the match is case-sensitive. "INDEX.HTML" matches nothing here and
    // falls through to content sniffing.
    for (auto [extension, type] : BY_EXTENSION) {
        if (key.ends_with(extension)) return std::string(type);
    }
    if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    // Only the first 64 bytes are lowered and searched; `substr` clamps when the body is shorter.
    auto start = body.substr(0, 64);
    std::string lowered(start);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lowered.find("<!doctype html") != std::string::npos ||
        lowered.find("<html") != std::string::npos) {
        return "text/html";
    }
    return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::array<std::uint8_t, 64 * 1024> buffer;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass fills at most the 64 KiB buffer and appends what was written (`size -
    // available_out`). The loop stops on success, on an error, or when the decoder wants input
    // that is not there, as with a truncated stream.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    // Destroyed before the result is checked, so the decoder is released on both the success and
    // the failure path.
    BrotliDecoderDestroyInstance(decoder);
    // Trailing bytes after the stream's end are as wrong as a truncated stream.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::optional<ServedFile> serve_page_file(const StoredPage& page,
                                          const std::vector<PolicyDirective>& policy,
                                          std::string_view request_path) {
    // One trailing slash is dropped before decoding, so an encoded "%2F" at the end is kept.
    // Example: "/about/" becomes "about", giving the keys "/about", "/about.html",
    // "/about/index.html" and "/index.html". Both "" and "/" become "index.html".
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        // Only one leading slash is removed: "//x" looks up "//x".
        path.erase(0, 1);
    }

    // Table keys carry the leading "/".
    const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                                "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        const PageFile* file = find_file(page, key);
        if (!file) continue;
        auto body = brotli_decode(file->compressed);
        // A file that fails to decode is skipped, so the request falls through to the next
        // candidate, ending at "/index.html".
        if (!body) continue;
        ServedFile served{.key = key,
                          .body = std::move(*body),
                          .content_type = {},
                          .content_security_policy = {}};
        served.content_type = content_type_for(served.key, served.body);
        // The policy header is attached by the served key, not the request path. A ".htm" file is
        // served as HTML but without a policy.
        if (std::string_view(served.key).ends_with(".html")) {
            served.content_security_policy = content_security_policy(policy, page.script_hashes);
        }
        return served;
    }
    return std::nullopt;
}

}  // namespace orvane_desktop::shell
