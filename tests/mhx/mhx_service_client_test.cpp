// The service client's stateless pieces: every URL template, the authorisation headers, the
// answer mapping with its exact messages and statuses, and the credentials
// kept out of remote error texts and of the override's log line.
#include "mhx/mhx_service_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/json.h"

namespace Oxle::Client::Mhx {
namespace {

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
  // An overlong base is cut at the formatter's limit of 4095 characters.
  EXPECT_TRUE(DeltasUrl(std::string(5000, 'b')) == std::string(4095, 'b'));
  EXPECT_TRUE(DeltasUrl(std::string(4080, 'b')) == std::string(4080, 'b') + "/v1/deltas/auth");
  EXPECT_TRUE(DeltasUrl(std::string(4085, 'b')) == std::string(4085, 'b') + "/v1/deltas");
}

// The vek token is sent as base64 of its JSON indented by four spaces with CR LF line ends
// (decoded in the comments); id tokens as "JwtBearer <token>". Other headers stay.
TEST(MhxHeaders, TheRebuildReplacesItsTwoEntriesByTheSessionsCredential) {
  struct Case {
    const char* name;
    bool useIdTokens;
    const char* vekToken;  // null: none
    std::string idToken;
    const char* region;
    std::string authorization;
  };
  const Case cases[] = {
      // {\r\n    "token": "vek"\r\n}
      {"one member", false, R"({"token":"vek"})", "", "EUW1",
       "VekTokenRaw ew0KICAgICJ0b2tlbiI6ICJ2ZWsiDQp9"},
      // {\r\n    "a": "x",\r\n    "b": [\r\n        1,\r\n        {\r\n            "c": true ...
      {"nested, members in key order", false, R"({"b":[1,{"c":true}],"a":"x"})", "", "EUW1",
       "VekTokenRaw ew0KICAgICJhIjogIngiLA0KICAgICJiIjogWw0KICAgICAgICAxLA0KICAgICAgICB7DQogICAgIC"
       "AgICAgICAiYyI6IHRydWUNCiAgICAgICAgfQ0KICAgIF0NCn0="},
      {"a plain string", false, R"("raw")", "", "EUW1", "VekTokenRaw InJhdyI="},
      {"no vek token", false, nullptr, "id-1", "EUW1", "VekTokenRaw "},
      {"id token", true, R"({"token":"vek"})", "id-1", "NA1", "JwtBearer id-1"},
      {"empty id token and region", true, nullptr, "", "", "JwtBearer "},
      {"cut at the formatter limit", true, nullptr, std::string(5000, 't'), "KR",
       "JwtBearer " + std::string(4085, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Api::LoginSession session;
    if (c.vekToken != nullptr) session.vekToken = Json(c.vekToken);
    session.idToken = c.idToken;
    HeaderMap headers{{"AUTHORIZATION", "old"}, {"REGION", "old"}, {"other", "kept"}};
    RebuildAuthorizationHeaders(headers, c.useIdTokens, session, c.region);
    EXPECT_EQ(
        headers,
        (HeaderMap{{"AUTHORIZATION", c.authorization}, {"REGION", c.region}, {"other", "kept"}}));
  }
  // The region is never cut.
  HeaderMap headers;
  RebuildAuthorizationHeaders(headers, true, Api::LoginSession{}, std::string(5000, 'r'));
  EXPECT_EQ(headers.at("REGION"), std::string(5000, 'r'));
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
    std::string message;  // or, when ok, the body as JSON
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
      {"200 with an empty body", Answer(0, 200, 1, "body was empty"), false, 500,
       "Could not decode body returned from the server: 200 - body was empty"},
      {"200 never converted", Answer(0, 200, -1, ""), false, 500,
       "Could not decode body returned from the server: 200 - "},
      {"200", Answer(0, 200, 0, "", R"({"a":[1,2]})"), true, 200, R"({"a":[1,2]})"},
      {"299", Answer(0, 299, 0, "", "[true]"), true, 299, "[true]"},
      {"a huge error text is cut at 4095 characters", Answer(1, 0, -1, std::string(8000, 'x')),
       false, 500, "Could not connect to the server: " + std::string(4095 - 33, 'x')},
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
      EXPECT_TRUE(response.result.ErrorMessage() == c.message) << response.result.ErrorMessage();
    }
  }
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
