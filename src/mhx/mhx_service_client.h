// The pieces of the match-history service client that hold no state: the remote URL templates,
// the authorisation-header rebuild, the outgoing request's fields and the mapping of the remote
// answer to the caller's response. MhxPlugin runs them under its state lock; here they are
// plain functions of their inputs. Every text is formatted by the positional formatter, so no
// URL, header value or message is longer than 4095 characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/api_response.h"
#include "mhx/mhx_types.h"
#include "plugin/external_request.h"

namespace Oxle::Client::Mhx {

using HeaderMap = std::unordered_map<std::string, std::string>;

// The version segment of every remote URL.
inline constexpr std::string_view kServiceApiVersion = "v1";
// The length of a requested match list.
inline constexpr uint8_t kMatchListLength = 20;

inline constexpr std::string_view kAuthorizationHeader = "AUTHORIZATION";
inline constexpr std::string_view kRegionHeader = "REGION";
inline constexpr uint32_t kServiceTimeout = 20;
inline constexpr uint32_t kServiceRequestFlags = 1;

// The remote URLs; `base` is the effective base URL, inserted unchanged like every text.
[[nodiscard]] std::string GameUrl(std::string_view base, std::string_view platformId,
                                  uint64_t gameId);
[[nodiscard]] std::string GameTimelineUrl(std::string_view base, std::string_view platformId,
                                          uint64_t gameId);
[[nodiscard]] std::string OwnMatchListUrl(std::string_view base);
[[nodiscard]] std::string PlayerLookupUrl(std::string_view base, std::string_view platformId,
                                          uint64_t accountId);
[[nodiscard]] std::string PlayerMatchListUrl(std::string_view base, std::string_view platformId,
                                             std::string_view accountId);
[[nodiscard]] std::string DeltasUrl(std::string_view base);
[[nodiscard]] std::string RecentChampionsUrl(std::string_view base, std::string_view platformId,
                                             uint64_t accountId);

// Replaces the "AUTHORIZATION" entry with the session token that `useIdTokens` selects
// ("JwtBearer <idToken>", or "VekTokenRaw " and the base64 of the vekToken written as indented
// JSON with CR LF line ends) and the "REGION" entry with `platformId`.
void RebuildAuthorizationHeaders(HeaderMap& headers, bool useIdTokens,
                                 const Api::LoginSession& session, std::string_view platformId);

// A GET of `url` carrying a copy of `headers`, with the service's time-out and flag word.
[[nodiscard]] Plugin::ExternalRequest MakeServiceRequest(std::string url, const HeaderMap& headers);

// The credentials that must never be shown: the session's idToken, the vekToken's own token (its
// "token" member, or the vekToken itself when it is a text), and the credential part of an
// "AUTHORIZATION" value (which may hold older tokens than the session). Nothing else of the
// session is secret. Texts shorter than kMinimumSecretLength are left out: they cannot be told
// apart from ordinary text.
inline constexpr size_t kMinimumSecretLength = 4;
[[nodiscard]] std::vector<std::string> CollectSecrets(const Api::LoginSession& session,
                                                      const HeaderMap& headers);
// `text` with every occurrence of each secret replaced by "***".
[[nodiscard]] std::string RedactSecrets(std::string text, std::span<const std::string> secrets);

// `url` with the password of its user info ("scheme://user:password@host/...") replaced by
// "***"; any other URL unchanged.
[[nodiscard]] std::string MaskUrlPassword(std::string_view url);

// Maps the host's answer to the caller's response: a connection failure, 404, any other non-2xx
// status and an undecodable 2xx body become error responses with fixed messages (the remote
// part of a message has `secrets` redacted); otherwise the decoded body, unchanged.
[[nodiscard]] Client::Api::ApiResponse MapServiceAnswer(Plugin::ExternalResponse answer,
                                                        std::span<const std::string> secrets);

}  // namespace Oxle::Client::Mhx
