// MhxPlugin in the host core behind the recording tap, for every rule of the feature: its
// subscriptions, the configuration fields and the service gate, the session state table and the
// refresh rules, the template each route asks for, the credentials kept out of what callers see,
// and the recently-played job and cache. tests/module checks loading by path and the host's
// threads.
#include "mhx/mhx_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mhx_test_support.h"

namespace Oxle::Client::Mhx::Testing {
namespace {

using Client::Api::HttpMethod;

constexpr const char* kRequestCurrent =
    "/qel-mhx/v2/request-recently-played-champions/current-summoner";
constexpr const char* kCachedCurrent = "/qel-mhx/v2/recently-played-champions/current-summoner";
constexpr const char* kOverridePath = "/qel-mhx/v1/mhx-endpoint-override";
const std::string kPublished = "/qel-mhx/v2/recently-played-champions/";
const std::string kOwn = R"({"champions":[{"championId":11,"lane":"MID","queue":420,"role":"SOLO",)"
                         R"("timestamp":1600000000000}],"gameCount":3})";

std::string Recent(uint64_t accountId) {
  return std::string(kBase) + "/v1/recent_champions/EUW1/" + std::to_string(accountId);
}
std::string Cached(LoadedMhx& mhx, uint64_t accountId) {
  return mhx.Get(kPublished + std::to_string(accountId)).json;
}
RouteAnswer Override(LoadedMhx& mhx, const std::string& url) {
  return mhx.Call(HttpMethod::Post, kOverridePath, ("{\"url\":\"" + url + "\"}").c_str());
}

// ---- start ----

TEST(MhxStart, ObservesSessionPlatformIdAndConfigurationInThatOrder) {
  LoadedMhx mhx;
  EXPECT_EQ(mhx.Recorded("SendRequest 2"), (Lines{kSessionUri, kPlatformIdUri, kConfigurationUri}));
  const Lines subscribed = mhx.Recorded("Subscribe");
  EXPECT_EQ(Lines(subscribed.end() - 3, subscribed.end()),
            (Lines{"OnJsonApiEvent_qel-login_v1_session",
                   "OnJsonApiEvent_qel-platform-config_v1_namespaces_LoginDataPacket_platformId",
                   "OnJsonApiEvent_qel-platform-config_v1_namespaces_KRTMHX"}));
}

// ---- configuration and the service gate ----

TEST(MhxConfiguration, TheEndpointLosesOneTrailingSlashTheOverrideNoneAndAbsentMeansEmpty) {
  struct Case {
    const char* config;
    const char* override;  // null: none set
    const char* endpoint;
  };
  const Case cases[] = {
      {R"({"Endpoint":"https://h/"})", nullptr, "https://h"},
      {R"({"Endpoint":"https://h//"})", nullptr, "https://h/"},
      {R"({"Endpoint":"/"})", nullptr, ""},
      {R"({"Endpoint":42})", nullptr, "42"},
      {R"({"Other":"https://h"})", nullptr, ""},
      {R"(["https://h"])", nullptr, ""},
      {R"({"Endpoint":"https://h/"})", "https://o.test/", "https://o.test/"},
      {R"({"Endpoint":"https://h/"})", "", "https://h"},  // an empty override clears
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    LoadedMhx mhx;
    mhx.Configure(R"({"Endpoint":"https://before"})");
    if (c.override != nullptr) {
      EXPECT_FALSE(Override(mhx, "https://first.test").failed);
      EXPECT_FALSE(Override(mhx, c.override).failed);
    }
    mhx.Configure(c.config);
    EXPECT_EQ(mhx.plugin->EffectiveEndpoint(), c.endpoint);
  }
}

TEST(MhxConfiguration, UseIdTokensChangesOnlyWhenNamedAndSurvivesADelete) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Endpoint":"https://h","UseIdTokens":true})");
  mhx.Platform(R"("EUW1")");
  mhx.Session(SessionJson("SUCCEEDED", 1, 2, "id-1"));
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION"), "JwtBearer id-1");
  mhx.Event(kConfigurationUri, "Delete");
  mhx.Configure(R"({"Endpoint":"https://h"})");  // refreshes with UseIdTokens still true
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION"), "JwtBearer id-1");
  mhx.Configure(R"({"Endpoint":"https://h","UseIdTokens":0})");
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION").substr(0, 12), "VekTokenRaw ");
}

TEST(MhxConfiguration, ADeleteOrANonStructureEmptiesTheEndpointAndTheOverrideOutlivesBoth) {
  LoadedMhx mhx;
  mhx.Ready(R"({"Endpoint":"https://mhx.test","Enabled":false})");
  mhx.Configure(R"(["https://n.test"])");  // not a structure: the endpoint empties, flags stay
  EXPECT_EQ(mhx.plugin->EffectiveEndpoint(), "");
  EXPECT_EQ(mhx.Get("/qel-mhx/v1/delta").error, "MHX Service is disabled");
  const RouteAnswer override = Override(mhx, "https://user:secret@o.test");
  EXPECT_FALSE(override.failed);
  EXPECT_EQ(override.status, 0u);
  EXPECT_EQ(override.json, "");
  EXPECT_EQ(mhx.Logs(), (std::vector<std::pair<int32_t, std::string>>{
                            {3, "Mhx Endpoint Override: 'https://user:***@o.test'"}}));
  const auto headers = mhx.plugin->AuthorizationHeaders();
  const size_t jobs = mhx.JobNames().size();
  mhx.Event(kConfigurationUri, "Delete");  // enables, runs no refresh, keeps headers and override
  EXPECT_EQ(mhx.JobNames().size(), jobs);
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders(), headers);
  EXPECT_FALSE(mhx.Get("/qel-mhx/v1/delta").failed);
  EXPECT_EQ(mhx.RemoteUrls(),
            std::vector<std::string>{"https://user:secret@o.test/v1/deltas/auth"});
  mhx.Configure(R"({"Endpoint":"https://n.test"})");
  EXPECT_EQ(mhx.plugin->EffectiveEndpoint(), "https://user:secret@o.test");
}

TEST(MhxGate, TheGateRefusesDisabledBeforeUnconfiguredAndSendsNothing) {
  struct Step {
    const char* config;  // null: delete the namespace
    const char* override;
    const char* message;  // null: the request goes out
  };
  const Step steps[] = {
      {R"({})", nullptr, "MHX Service endpoint is not configured"},
      {R"({"Enabled":false})", nullptr, "MHX Service is disabled"},
      {R"({"Endpoint":"https://mhx.test"})", nullptr, "MHX Service is disabled"},
      {nullptr, "https://o.test", nullptr},  // delete enables; the override configures
      {R"({"Enabled":"True","Endpoint":"https://mhx.test"})", nullptr, "MHX Service is disabled"},
      {R"({"Enabled":"1","Endpoint":"https://mhx.test"})", "", nullptr},
      {R"({"Enabled":true})", nullptr, "MHX Service endpoint is not configured"},
      {R"({"Enabled":0})", "https://o.test", "MHX Service is disabled"},
  };
  LoadedMhx mhx;
  mhx.Platform(R"("EUW1")");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.config ? step.config : "<delete>");
    if (step.config != nullptr) {
      mhx.Configure(step.config);
    } else {
      mhx.Event(kConfigurationUri, "Delete");
    }
    if (step.override != nullptr) {
      ASSERT_FALSE(Override(mhx, step.override).failed);
    }
    const size_t sent = mhx.RemoteUrls().size();
    const RouteAnswer game = mhx.Get("/qel-mhx/v1/games/5");
    EXPECT_EQ(game.failed, step.message != nullptr);
    EXPECT_EQ(mhx.RemoteUrls().size(), sent + (step.message == nullptr ? 1 : 0));
    if (step.message != nullptr) {
      EXPECT_EQ(game.status, 500u);
      EXPECT_EQ(game.error, step.message);
    }
  }
}

// ---- session states and refresh ----

// Only SUCCEEDED with both ids is complete; only becoming complete refreshes (a renewal keeps the
// header built from the first tokens); the current summoner's routes need a complete session.
TEST(MhxSession, OnlyBecomingCompleteRefreshesAndARenewalKeepsTheHeader) {
  struct Step {
    std::string session;
    uint64_t accountId;
    size_t jobs;
    bool complete;
    bool rebuilt;  // the authorisation header changed
  };
  const Step steps[] = {
      {SessionJson("IN_PROGRESS", 4100, 7700), 4100, 0, false, false},
      {SessionJson("SUCCEEDED", 4100, 0), 4100, 0, false, false},
      {SessionJson("SUCCEEDED", 0, 7700), 0, 0, false, false},
      {SessionJson("ERROR", 4100, 7700), 4100, 0, false, false},
      {SessionJson("SUCCEEDED", 4100, 7700, "id-1", "vek-1"), 4100, 1, true, true},
      {SessionJson("SUCCEEDED", 4100, 7700, "id-2", "vek-2"), 4100, 1, true, false},
      {SessionJson("LOGGING_OUT", 4100, 7700), 4100, 1, false, false},
      {SessionJson("SUCCEEDED", 4100, 7700, "id-3", "vek-3"), 4100, 2, true, true},  // uncached
  };
  LoadedMhx mhx;
  mhx.service->Always(Recent(4100), Answer(500, "{}"));  // nothing gets cached
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  mhx.Platform(R"("EUW1")");
  std::string header;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.session);
    mhx.Session(step.session);
    EXPECT_EQ(mhx.plugin->StoredSession().accountId, step.accountId);
    EXPECT_EQ(mhx.JobNames().size(), step.jobs);
    const HeaderMap headers = mhx.plugin->AuthorizationHeaders();
    const std::string now = headers.empty() ? "" : headers.at("AUTHORIZATION");
    EXPECT_EQ(now != header, step.rebuilt);
    header = now;
    const RouteAnswer current = mhx.Get(kCachedCurrent);
    EXPECT_EQ(current.failed, !step.complete);
    if (step.complete) {
      ASSERT_FALSE(mhx.RemoteUrls().empty());
      EXPECT_EQ(mhx.RemoteUrls().back(), Recent(4100));
    } else {
      EXPECT_EQ(current.status, 500u);
      EXPECT_EQ(current.error, "No summoner session");
      EXPECT_FALSE(mhx.Get(kRequestCurrent).failed);
      EXPECT_EQ(mhx.JobNames().size(), step.jobs);
    }
  }
  EXPECT_GT(mhx.tap.Scheduled(0).delay, 0.0);
  EXPECT_LE(mhx.tap.Scheduled(0).delay, 0.01);
  EXPECT_EQ(mhx.plugin->StoredSession().idToken, "id-3");
}

TEST(MhxSession, TheRefreshWaitsForPlatformIdAndBaseUrlAndIgnoresEnabled) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Enabled":false})");
  mhx.Session(SessionJson("SUCCEEDED", 4100, 7700));
  EXPECT_TRUE(mhx.JobNames().empty());
  mhx.Platform(R"({"not":"text"})");  // reads as empty: still nothing
  EXPECT_TRUE(mhx.JobNames().empty());
  mhx.Platform(R"("EUW1")");  // no base URL yet
  EXPECT_TRUE(mhx.JobNames().empty());
  EXPECT_TRUE(mhx.plugin->AuthorizationHeaders().empty());
  EXPECT_FALSE(Override(mhx, "https://o").failed);
  EXPECT_EQ(mhx.JobNames(), std::vector<std::string>{kJobName});
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("REGION"), "EUW1");
  mhx.Platform("1234");  // a number is taken as its decimal text
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("REGION"), "1234");
  EXPECT_EQ(mhx.JobNames().size(), 2u);
}

TEST(MhxSession, ASessionThatDoesNotConvertIsDroppedWithATraceThatShowsNoToken) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  mhx.Platform(R"("EUW1")");
  mhx.Session(SessionJson("SUCCEEDED", 4100, 7700));
  static Lines traces;  // the hook is a plain function
  Plugin::SetTraceHook([](const char* text) { traces.emplace_back(text); });
  const char* bad[] = {
      R"({"state":"SUCCEEDED","accountId":"x","idToken":"leaky-secret"})",
      R"({"state":"AWAY","accountId":5,"idToken":"leaky-secret"})",
      R"({"state":"SUCCEEDED","summonerId":-1,"vekToken":"leaky-secret"})",
      R"(["leaky-secret"])",
  };
  for (const char* data : bad)
    mhx.Session(data);
  Plugin::SetTraceHook(nullptr);
  EXPECT_EQ(mhx.plugin->StoredSession().accountId, 4100u);
  EXPECT_EQ(mhx.plugin->StoredSession().idToken, "id-token-1");
  size_t dropped = 0;
  for (const std::string& line : traces) {
    EXPECT_EQ(line.find("leaky-secret"), std::string::npos) << line;
    if (line.rfind("Couldn't convert resource", 0) == 0) {
      EXPECT_EQ(line,
                "Couldn't convert resource #2E4A92D8 to C++ while handling update for URL: "
                "/qel-login/v1/session");
      ++dropped;
    }
  }
  EXPECT_EQ(dropped, std::size(bad));
}

TEST(MhxSession, DeletesOfTheSessionKeepTheCacheAndOfThePlatformIdEmptyItAndNeitherRefreshes) {
  LoadedMhx mhx;
  mhx.service->Always(Recent(4100), Answer(200, ChampionsJson(3, 11)));
  mhx.Ready();
  mhx.tap.RunJob(0);
  EXPECT_EQ(mhx.plugin->CachedAccountCount(), 1u);
  mhx.Platform(R"("EUW1")");  // the account is cached: no new job
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  const auto headers = mhx.plugin->AuthorizationHeaders();
  mhx.Event(kSessionUri, "Delete");
  const Api::LoginSession session = mhx.plugin->StoredSession();
  EXPECT_EQ(session.state, Api::LoginSessionStates::IN_PROGRESS);
  EXPECT_EQ(session.accountId + session.summonerId, 0u);
  EXPECT_EQ(session.idToken, "");
  EXPECT_EQ(session.vekToken.Kind(), Binding::ValueKind::Empty);
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders(), headers);
  EXPECT_EQ(Cached(mhx, 4100), kOwn);
  EXPECT_EQ(mhx.Get(kCachedCurrent).error, "No summoner session");
  mhx.Event(kPlatformIdUri, "Delete");
  EXPECT_EQ(mhx.plugin->CachedAccountCount(), 0u);
  EXPECT_EQ(mhx.plugin->PlatformId(), "");
  EXPECT_EQ(Cached(mhx, 4100), kEmptyCollection);
  EXPECT_EQ(mhx.JobNames().size(), 1u);
  EXPECT_EQ(mhx.RemoteUrls().size(), 1u);  // the cache read never fetches
  // Events of other types are ignored by every handler.
  mhx.Event(kPlatformIdUri, "Other", R"("NA1")");
  mhx.Event(kConfigurationUri, "Other", R"({"Enabled":false})");
  mhx.Event(kSessionUri, "Other", SessionJson("SUCCEEDED", 5, 6).c_str());
  EXPECT_EQ(mhx.plugin->PlatformId(), "");
  EXPECT_EQ(mhx.plugin->StoredSession().accountId, 0u);
  EXPECT_FALSE(mhx.Get("/qel-mhx/v1/delta").failed);
}

// ---- remote operations ----

TEST(MhxRemote, EachRouteAsksForItsTemplateAndPassesTheBodyOn) {
  LoadedMhx mhx;
  mhx.Ready();
  struct Case {
    const char* target;
    const char* url;  // after the base
  };
  const Case cases[] = {
      {"/qel-mhx/v1/games/18446744073709551615", "/v1/stats/game/EUW1/18446744073709551615"},
      {"/qel-mhx/v1/gametimelines/42", "/v1/stats/game/EUW1/42/timeline"},
      {"/qel-mhx/v1/delta", "/v1/deltas/auth"},
      {"/qel-mhx/v1/matchlists/0", "/v1/stats/player_history/auth?begIndex=0&endIndex=20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RouteAnswer answer = mhx.Get(c.target);
    const std::string url = std::string(kBase) + c.url;
    const std::vector<std::string> urls = mhx.RemoteUrls();
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.back(), url);
    EXPECT_EQ(answer.json, "{\"echo\":\"" + url + "\"}");  // the fake host's echo, unchanged
  }
  EXPECT_EQ(mhx.RemoteUrls().size(), std::size(cases));
}

TEST(MhxRemote, AnotherPlayersMatchListUsesTheLookupOrFallsBackToOurPlatform) {
  LoadedMhx mhx;
  mhx.Ready();
  const std::string lookup = std::string(kBase) + "/v1/players/current?region=EUW1&account=77";
  auto list = [](const char* rest) {
    return std::string(kBase) + "/v1/stats/player_history/" + rest + "?begIndex=0&endIndex=20";
  };
  struct Case {
    const char* name;
    ExternalAnswer lookupAnswer;
    std::string list;
  };
  const Case cases[] = {
      {"found", Answer(200, R"({"platformId":"KR","accountId":991})"), list("KR/991")},
      {"texts", Answer(200, R"({"platformId":"OC1","accountId":"x-1"})"), list("OC1/x-1")},
      {"missing", Answer(200, "{}"), list("/")},
      {"structures", Answer(200, R"({"platformId":{"a":1},"accountId":[1,2]})"), list("/")},
      {"500", Answer(500, "{}"), list("EUW1/77")},
      {"down", Down("x"), list("EUW1/77")},
      {"404", Answer(404, ""), list("EUW1/77")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mhx.service->Always(lookup, c.lookupAnswer);
    mhx.service->Always(c.list, Answer(200, R"({"games":[]})"));
    const RouteAnswer answer = mhx.Get("/qel-mhx/v1/matchlists/77");
    EXPECT_EQ(answer.json, R"({"games":[]})");
    const std::vector<std::string> urls = mhx.RemoteUrls();
    ASSERT_GE(urls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(urls.end() - 2, urls.end()),
              (std::vector<std::string>{lookup, c.list}));
  }
  // The second request's failure is what the caller sees.
  mhx.service->Always(list("EUW1/77"), Answer(404, ""));
  mhx.service->Always(lookup, Answer(500, ""));
  const RouteAnswer missing = mhx.Get("/qel-mhx/v1/matchlists/77");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.error, "Not found");
}

TEST(MhxRemote, ErrorTextsThatReachTheCallerShowNoCredentialAndKeepOrdinaryWords) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  mhx.Platform(R"("EUW1")");
  mhx.Session(R"({"state":"SUCCEEDED","summonerId":7700,"accountId":4100,"idToken":"id-token-1",)"
              R"("vekToken":{"token":"vek-token-1","region":"EUW1","scope":"stats"}})");
  const std::string url = std::string(kBase) + "/v1/stats/game/EUW1/1";
  const std::string authorization = mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION");
  mhx.service->Always(url, Answer(401, "echo: " + authorization + " id-token-1 vek-token-1 stats"));
  RouteAnswer answer = mhx.Get("/qel-mhx/v1/games/1");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.error,
            "Received an error status from the server: 401 - Error deserializing json response for "
            "GET https://mhx.test/v1/stats/game/EUW1/1: Error: Invalid value. at offset 0. given "
            "body "
            "echo: VekTokenRaw *** *** *** stats");
  mhx.service->Always(url, Answer(200, ""));
  answer = mhx.Get("/qel-mhx/v1/games/1");
  EXPECT_EQ(answer.error,
            "Could not decode body returned from the server: 200 - Error converting response for "
            "GET https://mhx.test/v1/stats/game/EUW1/1: body was empty");
}

// ---- recently played champions ----

TEST(MhxChampions, TheJobCachesPublishesBothUrisForTheSessionsAccountAndOneForOthers) {
  LoadedMhx mhx;
  mhx.service->Always(Recent(4100), Answer(200, ChampionsJson(3, 11)));
  mhx.service->Always(Recent(5), Answer(200, ChampionsJson(1, 22)));
  mhx.Ready();
  // Uncached: each request schedules a job of its own.
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/5").failed);
  ASSERT_EQ(mhx.JobNames(), (std::vector<std::string>{kJobName, kJobName, kJobName}));
  mhx.tap.RunJob(0);
  mhx.tap.RunJob(1);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "4100"), std::vector<std::string>{kOwn});
  EXPECT_EQ(mhx.PublishedAt(kPublished + "current-summoner"), std::vector<std::string>{kOwn});
  ASSERT_EQ(mhx.PublishedAt(kPublished + "5").size(), 1u);
  EXPECT_EQ(Cached(mhx, 5), mhx.PublishedAt(kPublished + "5")[0]);
  // Cached: no new job unless forced; the forced one replaces the entry and publishes again.
  EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/5").failed);
  EXPECT_EQ(mhx.JobNames().size(), 3u);
  mhx.service->Always(Recent(5), Answer(200, ChampionsJson(9, 33)));
  EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/5?force").failed);
  ASSERT_EQ(mhx.JobNames().size(), 4u);
  mhx.tap.RunJob(3);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "5").size(), 2u);
  EXPECT_NE(Cached(mhx, 5).find("\"gameCount\":9"), std::string::npos);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "current-summoner").size(), 1u);
}

TEST(MhxChampions, AFailedJobLogsOnceKeepsTheCacheAndPublishesWhatItHas) {
  struct Case {
    const char* name;
    ExternalAnswer answer;
    const char* published;
  };
  const Case cases[] = {
      {"remote 500", Answer(500, "{}"), kEmptyCollection},
      {"unreachable", Down("down"), kEmptyCollection},
      {"undecodable", Answer(200, "not json"), kEmptyCollection},
      {"champions not a collection", Answer(200, R"({"gameCount":4,"champions":{}})"),
       R"({"champions":[],"gameCount":4})"},
      {"second element fails",
       Answer(
           200,
           R"({"gameCount":2,"champions":[{"championId":1},{"championId":"x"},{"championId":3}]})"),
       R"({"champions":[{"championId":1,"lane":"","queue":0,"role":"","timestamp":0},)"
       R"({"championId":0,"lane":"","queue":0,"role":"","timestamp":0},)"
       R"({"championId":0,"lane":"","queue":0,"role":"","timestamp":0}],"gameCount":2})"},
      {"nested 511 deep",
       Answer(200, R"({"gameCount":1,"champions":[)" + std::string(510, '[') +
                       std::string(510, ']') + "]}"),
       R"({"champions":[{"championId":0,"lane":"","queue":0,"role":"","timestamp":0}],)"
       R"("gameCount":1})"},
      {"nested 513 deep",
       Answer(200, R"({"champions":[)" + std::string(512, '[') + std::string(512, ']') + "]}"),
       kEmptyCollection},
      {"4 MB that is not JSON", Answer(200, std::string(4u << 20, '{')), kEmptyCollection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedMhx mhx;
    mhx.service->Always(Recent(4100), Answer(200, ChampionsJson(3, 11)));
    mhx.Ready();
    mhx.tap.RunJob(0);
    mhx.service->Always(Recent(4100), c.answer);
    EXPECT_FALSE(mhx.Get(std::string(kRequestCurrent) + "?force=true").failed);
    ASSERT_EQ(mhx.JobNames().size(), 2u);
    mhx.tap.RunJob(1);
    EXPECT_EQ(mhx.Logs(), (std::vector<std::pair<int32_t, std::string>>{
                              {1, "Failed to retrieve recently played champs"}}));
    const auto published = mhx.PublishedAt(kPublished + "4100");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1], c.published);
    EXPECT_EQ(mhx.PublishedAt(kPublished + "current-summoner").size(), 2u);
    // The synchronous fetch answers the same, successfully, and publishes nothing.
    const RouteAnswer fetched = mhx.Get("/qel-mhx/v1/recently-played-champions/4100?force");
    EXPECT_FALSE(fetched.failed);
    EXPECT_EQ(fetched.json, c.published);
    EXPECT_EQ(mhx.PublishedAt(kPublished + "4100").size(), 2u);
    EXPECT_EQ(Cached(mhx, 4100), kOwn);
  }
}

TEST(MhxChampions, AccountZeroIsFetchedAndPublishedLikeAnyOther) {
  LoadedMhx mhx;
  mhx.service->Always(Recent(0), Answer(200, ChampionsJson(2, 7)));
  mhx.Ready();
  EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/0").failed);
  ASSERT_EQ(mhx.JobNames().size(), 2u);
  mhx.tap.RunJob(1);
  EXPECT_EQ(mhx.RemoteUrls(), std::vector<std::string>{Recent(0)});
  const auto published = mhx.PublishedAt(kPublished + "0");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_NE(published[0].find("\"gameCount\":2"), std::string::npos);
  EXPECT_TRUE(mhx.PublishedAt(kPublished + "current-summoner").empty());
  EXPECT_EQ(Cached(mhx, 0), published[0]);
  // The synchronous fetch: forced, it asks again and caches; otherwise it answers the cache.
  mhx.service->Always(Recent(0), Answer(200, ChampionsJson(5, 8)));
  EXPECT_NE(mhx.Get("/qel-mhx/v1/recently-played-champions/0?force").json.find("\"gameCount\":5"),
            std::string::npos);
  EXPECT_NE(Cached(mhx, 0).find("\"gameCount\":5"), std::string::npos);
  mhx.service->Always(Recent(0), Answer(200, ChampionsJson(6, 8)));
  EXPECT_NE(mhx.Get("/qel-mhx/v1/recently-played-champions/0").json.find("\"gameCount\":5"),
            std::string::npos);
  EXPECT_EQ(mhx.RemoteUrls().size(), 2u);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "0").size(), 1u);
}

TEST(MhxChampions, TheJobComparesWithTheSessionOfTheMomentOfPublishing) {
  LoadedMhx mhx;
  mhx.service->Always(Recent(4100), Answer(200, ChampionsJson(3, 11)));
  mhx.Ready();
  // The session goes to logging out before the job runs: same account id, so still published.
  mhx.Session(SessionJson("LOGGING_OUT", 4100, 7700));
  mhx.tap.RunJob(0);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "current-summoner").size(), 1u);
  // Another player logged in meanwhile: not theirs.
  ASSERT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/4100?force").failed);
  mhx.Session(SessionJson("SUCCEEDED", 8800, 7701));
  mhx.tap.RunJob(1);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "current-summoner").size(), 1u);
  EXPECT_EQ(mhx.PublishedAt(kPublished + "4100").size(), 2u);
}

}  // namespace
}  // namespace Oxle::Client::Mhx::Testing
