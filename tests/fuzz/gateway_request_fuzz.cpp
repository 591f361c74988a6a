// Feeds the gateway's request parser mutated requests for a few seconds: under the sanitizers
// any read out of bounds, overflow or leak ends the run. Each input must also read the same
// whether its body arrives at once or cut in two anywhere.
//
//   viruzuvi_request_fuzz [seconds] [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "read_requests.h"

namespace {

using namespace viruzuvi;

// The pool starts from these requests. They include a chunked body with an extension and a trailer
// followed by a second request, a request with an empty line before it, and a chunk size in
// upper-case hex.
const std::vector<std::string> SEEDS = {
    "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;a=\"b\"\r\nhello\r\n"
    "0\r\nX-T: 1\r\n\r\nGET /b HTTP/1.1\r\nHost: y\r\n\r\n",
    "OPTIONS /v1/chat/completions HTTP/1.0\r\nAuthorization: Bearer t\r\n\r\n",
    "\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\nExpect: "
    "100-continue\r\n\r\n",
    "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
};

// Mutation inserts these fragments: the separators the header and chunk grammar split on, whole
// headers, and sixteen hex digits that pass 64 bits once any digit stands beside them.
const std::string PIECES[] = {"\r\n",
                              "\n",
                              "\r",
                              ";",
                              "=",
                              "\"",
                              " ",
                              "\t",
                              ":",
                              "0",
                              "f",
                              "ffffffffffffffff",
                              "Content-Length: 3\r\n",
                              "Transfer-Encoding: chunked\r\n",
                              "Host: z\r\n",
                              "0\r\n\r\n"};

// Makes one to four edits, each at a position from 0 to the size. An edit overwrites a byte,
// inserts a piece, erases up to 7 bytes, copies up to 31 bytes from elsewhere in the text, or
// inserts a whole seed.
std::string mutate(std::string text, std::mt19937_64& random) {
    int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 5) {
            case 0:
                // At the end of the text there is no byte to overwrite, so the edit does nothing.
                if (at < text.size()) text[at] = static_cast<char>(random() % 256);
                break;
            case 1:
                text.insert(at, PIECES[random() % std::size(PIECES)]);
                break;
            case 2:
                text.erase(at, random() % 8);
                break;
            case 3: {
                std::size_t from = text.empty() ? 0 : random() % text.size();
                text.insert(at, text.substr(from, random() % 32));
                break;
            }
            default:
                text.insert(at, SEEDS[random() % SEEDS.size()]);
                break;
        }
    }
    return text;
}

// The chunked decoder's answer for a body fed at once, and fed cut in two at `cut`.
bool reads_the_same_when_cut(const std::string& body_bytes, std::size_t cut) {
    // Each feeding gets a fresh decoder, so the two feedings share no state. Once the decoder
    // answers anything but more, it is not fed again, and the bytes after the body stay in `in`.
    auto feed = [&](std::vector<std::string> pieces) {
        ChunkedDecoder chunks;
        std::string in;
        std::string body;
        ChunkedDecoder::Result result = ChunkedDecoder::Result::more;
        for (const std::string& piece : pieces) {
            in += piece;  // what follows the body stays for the next request
            if (result == ChunkedDecoder::Result::more)
                result = chunks.feed(in, body, testing::MAX_BODY_BYTES);
        }
        // A finished body is compared together with its leftover bytes, joined by a bar. Any other
        // result is compared by the result alone.
        return std::make_pair(
            result, result == ChunkedDecoder::Result::done ? body + "|" + in : std::string());
    };
    // A cut at 0 or at the size leaves one piece empty, and the decoder is fed it all the same.
    return feed({body_bytes}) == feed({body_bytes.substr(0, cut), body_bytes.substr(cut)});
}

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for a non-number, and a zero time runs no batch at all.
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 27;
    std::mt19937_64 random(seed);
    auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> pool = SEEDS;
    std::size_t runs = 0;
    while (std::chrono::steady_clock::now() < stop) {
        // The clock is read only once every 64 inputs, so a run can overshoot its time by up to
        // one batch.
        for (int batch = 0; batch < 64; ++batch, ++runs) {
            std::string input = mutate(pool[random() % pool.size()], random);
            // An input whose first outcome starts with "200" was read as a whole request, so it
            // joins the pool. The pool is capped at 4096 entries.
            auto outcomes = testing::read_requests(input);
            // Inputs that were read as whole requests breed further.
            if (!outcomes.empty() && outcomes.front().starts_with("200") && pool.size() < 4096)
                pool.push_back(input);
            // Everything after the first blank line is tried as a chunked body, whatever the
            // headers say.
            std::size_t body = input.find("\r\n\r\n");
            if (body != std::string::npos) {
                std::string body_bytes = input.substr(body + 4);
                // The cut falls anywhere from before the first byte to after the last.
                std::size_t cut = random() % (body_bytes.size() + 1);
                if (!reads_the_same_when_cut(body_bytes, cut)) {
                    std::string shown;
                    // CR and LF are escaped so the failing body prints on a single line.
                    for (char c : body_bytes) {
                        if (c == '\r')
                            shown += "\\r";
                        else if (c == '\n')
                            shown += "\\n";
                        else
                            shown += c;
                    }
                    std::fprintf(stderr, "a chunked body reads differently when cut at %zu: %s\n",
                                 cut, shown.c_str());
                    return 1;
                }
            }
        }
    }
    std::printf("request parser fuzz: %zu inputs in %.1f s, seed %llu, none failed\n", runs,
                seconds, static_cast<unsigned long long>(seed));
    return 0;
}
