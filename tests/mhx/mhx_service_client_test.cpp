// The service client's stateless pieces: every URL template, the authorisation-header rebuild
// (decoded back to its CR LF text), the request fields, the answer mapping with its exact
// messages and statuses, and the redaction of credentials from remote error texts.
#include "mhx/mhx_service_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/json.h"

namespace Oxle::Client::Mhx {
namespace {

// Standard base64 with padding; "<invalid>" for anything else.
std::string DecodeBase64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return "<invalid>";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) return "<invalid>";
      continue;
    }
    const size_t digit = kAlphabet.find(text[i]);
    if (digit == std::string::npos) return "<invalid>";
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

Binding::BindingProperty Json(const char* text) {
  Binding::ValueResult parsed = Codec::ParseJson(text);
  EXPECT_TRUE(parsed.Ok()) << text;
  return parsed.Value();
}

TEST(MhxUrls, EachTemplateFillsItsPlaceholders) {
  struct Case {
    const char* name;
    std::function<std::string(std::string_view)> format;
    const char* expected;  // after the base
  };
  const Case cases[] = {
      {"game", [](auto b) { return GameUrl(b, "EUW1", 18446744073709551615u); },
       "/v1/stats/game/EUW1/18446744073709551615"},
      {"timeline", [](auto b) { return GameTimelineUrl(b, "NA1", 7); },
       "/v1/stats/game/NA1/7/timeline"},
      {"own match list", [](auto b) { return OwnMatchListUrl(b); },
       "/v1/stats/player_history/auth?begIndex=0&endIndex=20"},
      {"player lookup", [](auto b) { return PlayerLookupUrl(b, "EUW1", 4100); },
       "/v1/players/current?region=EUW1&account=4100"},
      {"player match list", [](auto b) { return PlayerMatchListUrl(b, "KR", "99"); },
       "/v1/stats/player_history/KR/99?begIndex=0&endIndex=20"},
      {"player match list, empty segments", [](auto b) { return PlayerMatchListUrl(b, "", ""); },
       "/v1/stats/player_history//?begIndex=0&endIndex=20"},
      {"deltas", [](auto b) { return DeltasUrl(b); }, "/v1/deltas/auth"},
      {"recent champions", [](auto b) { return RecentChampionsUrl(b, "EUW1", 0); },
       "/v1/recent_champions/EUW1/0"},
      {"texts inserted unchanged", [](auto b) { return GameUrl(b, "a b/%1?&", 1); },
       "/v1/stats/game/a b/%1?&/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.format("https://h.test"), std::string("https://h.test") + c.expected);
    // A base that ends in '/' (an override keeps it) gives two slashes before the version.
    EXPECT_EQ(c.format("https://h.test/"), std::string("https://h.test/") + c.expected);
  }
}

TEST(MhxUrls, AnOverlongBaseIsCutAtTheFormatterLimit) {
  const std::string cut = DeltasUrl(std::string(5000, 'b'));
  EXPECT_TRUE(cut == std::string(4095, 'b')) << cut.size();
  const std::string full = DeltasUrl(std::string(4080, 'b'));
  EXPECT_TRUE(full == std::string(4080, 'b') + "/v1/deltas/auth") << full.size();
  const std::string partly = DeltasUrl(std::string(4085, 'b'));
  EXPECT_TRUE(partly == std::string(4085, 'b') + "/v1/deltas") << partly.size();
}

TEST(MhxHeaders, TheVekTokenIsSentAsBase64OfItsIndentedCrLfJson) {
  struct Case {
    const char* name;
    const char* vekToken;  // null: empty
    const char* text;      // what the base64 decodes to
  };
  const Case cases[] = {
      {"one member", R"({"token":"vek"})", "{\r\n    \"token\": \"vek\"\r\n}"},
      {"nested, members in key order", R"({"b":[1,{"c":true}],"a":"x"})",
       "{\r\n    \"a\": \"x\",\r\n    \"b\": [\r\n        1,\r\n        {\r\n            \"c\": "
       "true\r\n        }\r\n    ]\r\n}"},
      {"a plain string", R"("raw")", "\"raw\""},
      {"empty", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Api::LoginSession session;
    if (c.vekToken != nullptr) session.vekToken = Json(c.vekToken);
    session.idToken = "unused";
    HeaderMap headers;
    RebuildAuthorizationHeaders(headers, false, session, "EUW1");
    ASSERT_EQ(headers.size(), 2u);
    const std::string value = headers.at("AUTHORIZATION");
    ASSERT_EQ(value.substr(0, 12), "VekTokenRaw ");
    EXPECT_EQ(DecodeBase64(value.substr(12)), c.text);
    EXPECT_EQ(headers.at("REGION"), "EUW1");
  }
}

TEST(MhxHeaders, IdTokensGiveJwtBearerAndTheRebuildReplacesOnlyItsTwoEntries) {
  Api::LoginSession session;
  session.idToken = "id-1";
  session.vekToken = Json(R"({"token":"vek"})");
  HeaderMap headers{{"AUTHORIZATION", "old"}, {"REGION", "old"}, {"other", "kept"}};
  RebuildAuthorizationHeaders(headers, true, session, "NA1");
  EXPECT_EQ(headers,
            (HeaderMap{{"AUTHORIZATION", "JwtBearer id-1"}, {"REGION", "NA1"}, {"other", "kept"}}));
  session.idToken.clear();
  RebuildAuthorizationHeaders(headers, true, session, "");
  EXPECT_EQ(headers.at("AUTHORIZATION"), "JwtBearer ");
  EXPECT_EQ(headers.at("REGION"), "");
}

TEST(MhxHeaders, TheAuthorizationValueIsCutAtTheFormatterLimitTheRegionIsNot) {
  Api::LoginSession session;
  session.idToken = std::string(5000, 't');
  HeaderMap headers;
  RebuildAuthorizationHeaders(headers, true, session, std::string(5000, 'r'));
  EXPECT_EQ(headers.at("AUTHORIZATION"), "JwtBearer " + std::string(4085, 't'));
  EXPECT_EQ(headers.at("REGION"), std::string(5000, 'r'));
}

TEST(MhxRequest, AServiceRequestIsAGetWithACopyOfTheHeadersTimeout20AndFlag1) {
  const HeaderMap headers{{"AUTHORIZATION", "JwtBearer x"}, {"REGION", "EUW1"}};
  const Plugin::ExternalRequest request = MakeServiceRequest("https://h/v1/deltas/auth", headers);
  EXPECT_EQ(request.method, Client::Api::HttpMethod::Get);
  EXPECT_EQ(request.url, "https://h/v1/deltas/auth");
  EXPECT_EQ(request.headers, headers);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.secondText, "");
  EXPECT_EQ(request.timeout, 20u);
  EXPECT_EQ(request.flags, 1u);
}

Plugin::ExternalResponse Answer(int32_t connectionError, uint32_t status, int32_t bodyMark,
                                std::string error, const char* body = nullptr) {
  Plugin::ExternalResponse answer;
  answer.connectionError = connectionError;
  answer.status = status;
  answer.bodyMark = bodyMark;
  answer.error = std::move(error);
  if (body != nullptr) answer.body = Json(body);
  return answer;
}

TEST(MhxAnswers, EachAnswerMapsToItsStatusAndMessageInTestOrder) {
  struct Case {
    const char* name;
    Plugin::ExternalResponse answer;
    bool ok;
    uint32_t status;
    const char* message;  // or, when ok, the body as JSON
  };
  Case cases[] = {
      {"connection failure", Answer(1, 0, -1, "refused"), false, 500,
       "Could not connect to the server: refused"},
      {"connection failure wins over a 404", Answer(2, 404, 0, ""), false, 500,
       "Could not connect to the server: "},
      {"404", Answer(0, 404, 0, "", "{}"), false, 404, "Not found"},
      {"404 wins over an undecodable body", Answer(0, 404, 1, "bad"), false, 404, "Not found"},
      {"403 with a decoded body", Answer(0, 403, 0, "", "{}"), false, 500,
       "Received an error status from the server: 403 - "},
      {"500 with the error text", Answer(0, 500, 1, "oops"), false, 500,
       "Received an error status from the server: 500 - oops"},
      {"199", Answer(0, 199, 0, ""), false, 500,
       "Received an error status from the server: 199 - "},
      {"300", Answer(0, 300, 0, ""), false, 500,
       "Received an error status from the server: 300 - "},
      {"0", Answer(0, 0, 0, ""), false, 500, "Received an error status from the server: 0 - "},
      {"200 with an empty body",
       Answer(0, 200, 1, "Error converting response for GET u: body was empty"), false, 500,
       "Could not decode body returned from the server: 200 - Error converting response for GET "
       "u: body was empty"},
      {"200 never converted", Answer(0, 200, -1, ""), false, 500,
       "Could not decode body returned from the server: 200 - "},
      {"200", Answer(0, 200, 0, "", R"({"a":[1,2]})"), true, 200, R"({"a":[1,2]})"},
      {"299", Answer(0, 299, 0, "", "[true]"), true, 299, "[true]"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Client::Api::ApiResponse response = MapServiceAnswer(std::move(c.answer), {});
    ASSERT_EQ(response.Ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(response.status, 0u);  // the dispatcher's default applies
      EXPECT_EQ(Codec::WriteJson(response.result.Value(), nullptr, nullptr), c.message);
    } else {
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.result.ErrorMessage(), c.message);
    }
  }
}

TEST(MhxAnswers, AHugeErrorTextGivesAMessageOfAtMost4095Characters) {
  const Client::Api::ApiResponse response =
      MapServiceAnswer(Answer(1, 0, -1, std::string(10u << 20, 'x')), {});
  ASSERT_FALSE(response.Ok());
  const std::string message(response.result.ErrorMessage());
  EXPECT_EQ(message.size(), 4095u);
  EXPECT_EQ(message.substr(0, 34), "Could not connect to the server: x");
}

TEST(MhxSecrets, OnlyTheSessionsCredentialsAreCollected) {
  struct Case {
    const char* vekToken;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {R"({"token":"vek-secret","region":"EUW1","n":[{"deep":"inner-word"}],"k":1})",
       {"id-secret", "vek-secret", "older-id"}},
      {R"("vek-secret")", {"id-secret", "vek-secret", "older-id"}},
      {R"({"token":7,"region":"EUW1"})", {"id-secret", "older-id"}},
      {R"({"token":"abc"})", {"id-secret", "older-id"}},
  };
  const HeaderMap headers{{"AUTHORIZATION", "JwtBearer older-id"}, {"REGION", "EUW1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vekToken);
    Api::LoginSession session;
    session.idToken = "id-secret";
    session.vekToken = Json(c.vekToken);
    EXPECT_EQ(CollectSecrets(session, headers), c.secrets);
  }
  EXPECT_EQ(CollectSecrets(Api::LoginSession{}, {}), std::vector<std::string>{});
}

TEST(MhxSecrets, TheOverridesPasswordIsMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@host:8080/p?q=a:b@c", "http://user:***@host:8080/p?q=a:b@c"},
      {"https://user:pa:ss@word@host", "https://user:***@host"},
      {"user:secret@host/x", "user:***@host/x"},
      {"https://user@host/a:b@c", "https://user@host/a:b@c"},
      {"https://host:8080/a@b", "https://host:8080/a@b"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases)
    EXPECT_EQ(MaskUrlPassword(url), masked) << url;
}

TEST(MhxSecrets, RemoteErrorTextsNeverShowACredential) {
  const std::vector<std::string> secrets = {"id-secret", "aaaa"};
  EXPECT_EQ(RedactSecrets("x id-secret y id-secretid-secret aaaaaa", secrets),
            "x *** y ****** ***aa");
  const Client::Api::ApiResponse response =
      MapServiceAnswer(Answer(0, 401, 1, "given body {\"echo\":\"JwtBearer id-secret\"}"), secrets);
  EXPECT_EQ(response.result.ErrorMessage(),
            "Received an error status from the server: 401 - given body "
            "{\"echo\":\"JwtBearer ***\"}");
}

}  // namespace
}  // namespace Oxle::Client::Mhx
