#pragma once

#include <string>

#include "http/message.h"
#include "providers/providers.h"

namespace viruzuvi {

// A provider's refusal as the client gets it: an OpenAI-style error object
// ({"error": {"message", "type", "code"}}) naming the provider and its reason. 400, 404, 413,
// 422 and 429 keep their status (429 its Retry-After); the provider's 401 and 403 become 502,
// so that they never read as the gateway's own refusal of the client's token, and tell the
// client not to ask again; any other status is a 502.
Response provider_refusal(const ProviderEndpoint& endpoint, long status, const std::string& body,
                          const std::string& retry_after);

// A failure on the provider's side that is no refusal (unreachable, broken off, unreadable):
// 502 with an OpenAI-style error object of type "upstream_error".
Response upstream_failure(const ProviderEndpoint& endpoint, const std::string& message);

}  // namespace viruzuvi
