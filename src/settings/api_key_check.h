// Checks an API key against the LLM provider it is meant for with one minimal request,
// judged by the answer's status alone.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace orvane_desktop::settings {

// Where the providers' APIs live. The shipped application uses the public hosts; tests
// point them at a loopback fake.
struct ProviderHosts {
    std::string openai = "https://api.openai.com";
    std::string anthropic = "https://api.anthropic.com";
};

// A provider that never answers does not keep the check waiting longer than this.
inline constexpr std::chrono::seconds KEY_CHECK_TIMEOUT{30};

// "openai" and "anthropic" are asked; "ollama" needs no key and is accepted at once.
std::expected<bool, std::string> validate_api_key(const std::string& provider,
                                                  const std::string& api_key,
                                                  const std::string& model,
                                                  const ProviderHosts& hosts = {});
std::expected<bool, std::string> validate_openai_key(const std::string& api_key,
                                                     const std::string& model,
                                                     const ProviderHosts& hosts = {});
std::expected<bool, std::string> validate_anthropic_key(const std::string& api_key,
                                                        const std::string& model,
                                                        const ProviderHosts& hosts = {});

}  // namespace orvane_desktop::settings
