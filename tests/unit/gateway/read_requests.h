#pragma once

// Reads requests out of bytes the way the gateway's event loop does, one after another, and
// says how each one ends: "200 <path> <body>" when it is read whole, the refusal's status,
// or "more" when the bytes stop before the request is complete.
#include <string>
#include <vector>

#include "http/request.h"

namespace viruzuvi::testing {

inline constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_BODY_BYTES = 32 * 1024 * 1024;

inline std::vector<std::string> read_requests(std::string in) {
    std::vector<std::string> outcomes;
    while (!in.empty()) {
        std::size_t end = head_end(in);
        if (end == std::string::npos ? in.size() > MAX_HEAD_BYTES : end > MAX_HEAD_BYTES) {
            outcomes.push_back("431");
            break;
        }
        if (end == std::string::npos) {
            // Only empty lines between requests are no request at all.
            if (in.find_first_not_of("\r\n") != std::string::npos) outcomes.push_back("more");
            break;
        }
        auto head = parse_head(std::string_view(in).substr(0, end));
        in.erase(0, end);
        if (!head) {
            outcomes.push_back(std::to_string(head.error()));
            break;
        }
        auto framing = body_framing(*head, MAX_BODY_BYTES);
        if (!framing) {
            outcomes.push_back(std::to_string(framing.error()));
            break;
        }
        std::string body;
        if (framing->kind == BodyFraming::Kind::length) {
            if (in.size() < framing->length) {
                outcomes.push_back("more");
                break;
            }
            body = in.substr(0, framing->length);
            in.erase(0, framing->length);
        } else if (framing->kind == BodyFraming::Kind::chunked) {
            ChunkedDecoder chunks;
            auto result = chunks.feed(in, body, MAX_BODY_BYTES);
            if (result != ChunkedDecoder::Result::done) {
                outcomes.push_back(result == ChunkedDecoder::Result::more  ? "more"
                                   : result == ChunkedDecoder::Result::bad ? "400"
                                                                           : "413");
                break;
            }
        }
        outcomes.push_back("200 " + head->path + " " + body);
    }
    return outcomes;
}

}  // namespace viruzuvi::testing
