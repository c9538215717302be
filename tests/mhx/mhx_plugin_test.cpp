// MhxPlugin against a scripted host, for what is best seen from inside: its subscriptions, types
// and routes, the configuration fields, the session state table and the refresh rules, the
// redaction of credentials, and the recently-played job and cache. The module as a whole, through
// the host core and a fake remote service, is tested in tests/module.
#include "mhx/mhx_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_handler.h"
#include "binding/types/api_help.h"
#include "mhx_test_support.h"

namespace Oxle::Client::Mhx::Testing {
namespace {

using Client::Api::HttpMethod;

constexpr const char* kGamePath = "/qel-mhx/v1/games/{gameId}";
constexpr const char* kMatchListPath = "/qel-mhx/v1/matchlists/{accountId}";
constexpr const char* kRequestPath = "/qel-mhx/v2/request-recently-played-champions/{accountId}";
constexpr const char* kRequestCurrent =
    "/qel-mhx/v2/request-recently-played-champions/current-summoner";
constexpr const char* kCachedPath = "/qel-mhx/v2/recently-played-champions/{accountId}";
constexpr const char* kCachedCurrent = "/qel-mhx/v2/recently-played-champions/current-summoner";
constexpr const char* kFetchPath = "/qel-mhx/v1/recently-played-champions/{accountId}";
constexpr const char* kOverridePath = "/qel-mhx/v1/mhx-endpoint-override";

std::string Recent(uint64_t accountId, const char* base = kBase) {
  return std::string(base) + "/v1/recent_champions/EUW1/" + std::to_string(accountId);
}

// ---- start and registration ----

TEST(MhxStart, ObservesSessionPlatformIdAndConfigurationInThatOrder) {
  LoadedMhx mhx;
  std::vector<std::string> reads;
  for (const auto& request : mhx.host.Requests())
    reads.push_back(request.target);
  EXPECT_EQ(reads, (std::vector<std::string>{kSessionUri, kPlatformIdUri, kConfigurationUri}));
  std::vector<std::string> subscribed;
  for (const auto& subscription : mhx.host.Subscriptions())
    subscribed.push_back(subscription.name);
  EXPECT_EQ(std::vector<std::string>(subscribed.end() - 3, subscribed.end()),
            (std::vector<std::string>{
                "OnJsonApiEvent_qel-login_v1_session",
                "OnJsonApiEvent_qel-platform-config_v1_namespaces_LoginDataPacket_platformId",
                "OnJsonApiEvent_qel-platform-config_v1_namespaces_KRTMHX"}));
}

TEST(MhxRegistration, TheFiveTypesHaveTheirFixedHashesAndMembers) {
  LoadedMhx mhx;
  struct Case {
    const char* name;
    uint32_t hash;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"MhxChampionGames", 0x881A5076u, {"championId", "queue", "lane", "role", "timestamp"}},
      {"MhxChampionGamesCollection", 0x62A4B376u, {"gameCount", "champions"}},
      {"MhxEndPoint", 0x19995495u, {"url"}},
      {"LoginSessionStates", 0x78922D8Du, {}},
      {"LoginSession", 0x2E4A92D8u, {"state", "summonerId", "accountId", "vekToken", "idToken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Binding::TypeRecord* type = mhx.plugin->Api().FindTypeByHash(c.hash);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->name, c.name);
    std::vector<std::string> members;
    for (const auto& field : type->fields)
      members.push_back(field.name);
    EXPECT_EQ(members, c.members);
  }
  const Binding::TypeRecord* states = mhx.plugin->Api().FindTypeByHash(0x78922D8Du);
  ASSERT_NE(states, nullptr);
  std::vector<std::pair<std::string, int32_t>> enumerators;
  for (const auto& [name, record] : states->enumerators)
    enumerators.emplace_back(name, record.value);
  EXPECT_EQ(enumerators,
            (std::vector<std::pair<std::string, int32_t>>{
                {"ERROR", 3}, {"IN_PROGRESS", 0}, {"LOGGING_OUT", 2}, {"SUCCEEDED", 1}}));
}

TEST(MhxRegistration, TheTenRoutesHaveTheirArgumentsAndResultTypes) {
  LoadedMhx mhx;
  using C = Binding::BindingCode;
  using Arguments = std::vector<std::pair<std::string, C>>;
  struct Case {
    HttpMethod method;
    const char* path;
    Arguments arguments;
    C returns;
  };
  const Case cases[] = {
      {HttpMethod::Get, kMatchListPath, {{"accountId", C::Uint64}}, C::Object},
      {HttpMethod::Get, kRequestPath, {{"accountId", C::Uint64}, {"force", C::Bool}}, C::None},
      {HttpMethod::Get, kRequestCurrent, {{"force", C::Bool}}, C::None},
      {HttpMethod::Get, kCachedPath, {{"accountId", C::Uint64}}, C::Struct},
      {HttpMethod::Get, kCachedCurrent, {{"force", C::Bool}}, C::Struct},
      {HttpMethod::Get, kFetchPath, {{"accountId", C::Uint64}, {"force", C::Bool}}, C::Struct},
      {HttpMethod::Get, "/qel-mhx/v1/delta", {}, C::Object},
      {HttpMethod::Get, kGamePath, {{"gameId", C::Uint64}}, C::Object},
      {HttpMethod::Get, "/qel-mhx/v1/gametimelines/{gameId}", {{"gameId", C::Uint64}}, C::Object},
      {HttpMethod::Post, kOverridePath, {{"data", C::Struct}}, C::Object},
  };
  EXPECT_EQ(mhx.plugin->Api().FunctionCount(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Binding::FunctionRecord* function =
        mhx.plugin->Api().FindFunction(Client::Api::MakeFunctionName(c.method, c.path));
    ASSERT_NE(function, nullptr);
    Arguments arguments;
    for (const auto& argument : function->arguments) {
      arguments.emplace_back(argument.name, argument.type.code);
      EXPECT_FALSE(argument.optional);
      EXPECT_EQ(argument.description, "");
    }
    EXPECT_EQ(arguments, c.arguments);
    EXPECT_EQ(function->returns.code, c.returns);
    if (c.returns == C::Struct) {
      ASSERT_NE(function->returns.record, nullptr);
      EXPECT_EQ(function->returns.record->name, "MhxChampionGamesCollection");
    }
  }
  EXPECT_NE(mhx.plugin->Api().FindFunction("GetQelMhxV1GamesByGameId"), nullptr);
}

TEST(MhxRegistration, TheHelpListsTheTenFunctionsWithRequiredUndescribedArguments) {
  LoadedMhx mhx;
  Binding::BindingProperty help;
  Binding::BuildApiHelp(help, mhx.plugin->Api(), Binding::BindingHelpFormat::Full);
  // Sorted by name; every argument required and undescribed, nothing described.
  struct Function {
    const char* name;
    std::vector<std::pair<const char*, const char*>> arguments;
    const char* returns;
  };
  const Function functions[] = {
      {"GetQelMhxV1Delta", {}, "object"},
      {"GetQelMhxV1GamesByGameId", {{"gameId", "uint64"}}, "object"},
      {"GetQelMhxV1GametimelinesByGameId", {{"gameId", "uint64"}}, "object"},
      {"GetQelMhxV1MatchlistsByAccountId", {{"accountId", "uint64"}}, "object"},
      {"GetQelMhxV1RecentlyPlayedChampionsByAccountId",
       {{"accountId", "uint64"}, {"force", "bool"}},
       "MhxChampionGamesCollection"},
      {"GetQelMhxV2RecentlyPlayedChampionsByAccountId",
       {{"accountId", "uint64"}},
       "MhxChampionGamesCollection"},
      {"GetQelMhxV2RecentlyPlayedChampionsCurrentSummoner",
       {{"force", "bool"}},
       "MhxChampionGamesCollection"},
      {"GetQelMhxV2RequestRecentlyPlayedChampionsByAccountId",
       {{"accountId", "uint64"}, {"force", "bool"}},
       ""},
      {"GetQelMhxV2RequestRecentlyPlayedChampionsCurrentSummoner", {{"force", "bool"}}, ""},
      {"PostQelMhxV1MhxEndpointOverride", {{"data", "MhxEndPoint"}}, "object"},
  };
  std::string expected = "[";
  for (const Function& f : functions) {
    if (expected.size() > 1) expected += ",";
    expected += R"({"arguments":[)";
    for (size_t i = 0; i < f.arguments.size(); ++i) {
      if (i > 0) expected += ",";
      expected += std::string(R"({"description":"","name":")") + f.arguments[i].first +
                  R"(","optional":false,"type":{"elementType":"","type":")" +
                  f.arguments[i].second + R"("}})";
    }
    expected += std::string(R"(],"async":"","description":"","help":"","name":")") + f.name +
                R"(","nameSpace":"","returns":{"elementType":"","type":")" + f.returns +
                R"("},"tags":[],"threadSafe":false})";
  }
  expected += "]";
  EXPECT_EQ(Codec::WriteJson(std::as_const(help).Get("functions"), nullptr, nullptr), expected);
}

TEST(MhxRegistration, TheFunctionInvokerGivesTheEmptyCollectionWhereTheRouteAnswersAnError) {
  LoadedMhx mhx;
  const Binding::FunctionRecord* function = mhx.plugin->Api().FindFunction(
      Client::Api::MakeFunctionName(HttpMethod::Get, kCachedCurrent));
  ASSERT_NE(function, nullptr);
  auto* invoker = dynamic_cast<Client::Api::ApiHandler*>(function->callable.get());
  ASSERT_NE(invoker, nullptr);
  std::vector<Binding::BindingProperty> arguments(1);
  arguments[0].SetBool(false);
  Client::Api::ApiResponse response;
  std::unique_ptr<Client::Api::PreparedCall> call = invoker->Prepare(response, arguments, nullptr);
  invoker->Invoke(response, nullptr, call.get(), nullptr);
  ASSERT_TRUE(response.Ok()) << response.result.ErrorMessage();
  EXPECT_EQ(Codec::WriteJson(response.result.Value(), nullptr, nullptr), kEmptyCollection);
  // Through HTTP the same call is the route's error.
  const RouteAnswer answer = mhx.Get(kCachedCurrent);
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.error, "No summoner session");
}

// ---- configuration ----

TEST(MhxConfiguration, TheEndpointLosesOneTrailingSlashAndAbsentMeansEmpty) {
  struct Case {
    const char* config;
    const char* endpoint;
  };
  const Case cases[] = {
      {R"({"Endpoint":"https://h/"})", "https://h"},
      {R"({"Endpoint":"https://h//"})", "https://h/"},
      {R"({"Endpoint":"/"})", ""},
      {R"({"Endpoint":42})", "42"},
      {R"({"Other":"https://h"})", ""},
      {R"(["https://h"])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    LoadedMhx mhx;
    mhx.Configure(R"({"Endpoint":"https://before"})");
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
  const RouteAnswer override = mhx.Call(HttpMethod::Post, kOverridePath, kOverridePath,
                                        R"({"url":"https://user:secret@o.test"})");
  EXPECT_FALSE(override.failed);
  EXPECT_EQ(override.status, 0u);
  EXPECT_EQ(override.json, "");
  EXPECT_EQ(mhx.host.Logs(), (std::vector<std::pair<int32_t, std::string>>{
                                 {3, "Mhx Endpoint Override: 'https://user:***@o.test'"}}));
  const auto headers = mhx.plugin->AuthorizationHeaders();
  const size_t jobs = mhx.host.Jobs().size();
  mhx.Event(kConfigurationUri, "Delete");  // enables, runs no refresh, keeps headers and override
  EXPECT_EQ(mhx.host.Jobs().size(), jobs);
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders(), headers);
  EXPECT_FALSE(mhx.Get("/qel-mhx/v1/delta").failed);
  EXPECT_EQ(mhx.RemoteUrls().back(), "https://user:secret@o.test/v1/deltas/auth");
  mhx.Configure(R"({"Endpoint":"https://n.test"})");
  EXPECT_EQ(mhx.plugin->EffectiveEndpoint(), "https://user:secret@o.test");
}

// ---- session states and refresh ----

TEST(MhxSession, OnlySucceededWithBothIdsIsComplete) {
  struct Case {
    const char* state;
    uint64_t accountId;
    uint64_t summonerId;
    bool complete;
  };
  const Case cases[] = {
      {"IN_PROGRESS", 4100, 7700, false}, {"ERROR", 4100, 7700, false},
      {"LOGGING_OUT", 4100, 7700, false}, {"SUCCEEDED", 4100, 7700, true},
      {"SUCCEEDED", 4100, 0, false},      {"SUCCEEDED", 0, 7700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.accountId) + " " +
                 std::to_string(c.summonerId));
    LoadedMhx mhx;
    mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
    mhx.Platform(R"("EUW1")");
    mhx.Session(SessionJson(c.state, c.accountId, c.summonerId));
    EXPECT_EQ(mhx.plugin->StoredSession().accountId, c.accountId);
    EXPECT_EQ(mhx.JobNames(),
              c.complete ? std::vector<std::string>{kJobName} : std::vector<std::string>{});
    EXPECT_EQ(mhx.plugin->AuthorizationHeaders().size(), c.complete ? 2u : 0u);
    const RouteAnswer current = mhx.Get(kCachedCurrent);
    EXPECT_EQ(current.failed, !c.complete);
    if (c.complete) {
      EXPECT_EQ(mhx.RemoteUrls(), std::vector<std::string>{Recent(4100)});
    } else {
      EXPECT_EQ(current.status, 500u);
      EXPECT_EQ(current.error, "No summoner session");
      EXPECT_FALSE(mhx.Get(kRequestCurrent).failed);
      EXPECT_TRUE(mhx.JobNames().empty());
    }
  }
}

TEST(MhxSession, OnlyBecomingCompleteRefreshesAndARenewalKeepsTheOldHeader) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  mhx.Platform(R"("EUW1")");
  mhx.Session(SessionJson("IN_PROGRESS", 4100, 7700));
  EXPECT_TRUE(mhx.JobNames().empty());
  mhx.Session(SessionJson("SUCCEEDED", 4100, 7700, "id-1", "vek-1"));
  ASSERT_EQ(mhx.host.Jobs().size(), 1u);
  EXPECT_GT(mhx.host.Jobs()[0].delay, 0.0);
  EXPECT_LE(mhx.host.Jobs()[0].delay, 0.01);
  const std::string header = mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION");
  mhx.Session(SessionJson("SUCCEEDED", 4100, 7700, "id-2", "vek-2"));
  EXPECT_EQ(mhx.host.Jobs().size(), 1u);
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION"), header);
  EXPECT_EQ(mhx.plugin->StoredSession().idToken, "id-2");
  // Logging out and in again refreshes again (the account is still uncached).
  mhx.Session(SessionJson("LOGGING_OUT", 4100, 7700));
  EXPECT_EQ(mhx.host.Jobs().size(), 1u);
  mhx.Session(SessionJson("SUCCEEDED", 4100, 7700, "id-3", "vek-3"));
  EXPECT_EQ(mhx.host.Jobs().size(), 2u);
  EXPECT_NE(mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION"), header);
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
  EXPECT_FALSE(
      mhx.Call(HttpMethod::Post, kOverridePath, kOverridePath, R"({"url":"https://o"})").failed);
  EXPECT_EQ(mhx.JobNames(), std::vector<std::string>{kJobName});
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("REGION"), "EUW1");
  mhx.Platform("1234");  // a number is taken as its decimal text
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders().at("REGION"), "1234");
  EXPECT_EQ(mhx.host.Jobs().size(), 2u);
}

TEST(MhxSession, APlatformUpdateSchedulesNothingForACachedAccount) {
  LoadedMhx mhx;
  mhx.answers[Recent(4100)] = {200, ChampionsJson(3, 11)};
  mhx.Ready();
  mhx.host.RunJob(0);
  EXPECT_EQ(mhx.plugin->CachedAccountCount(), 1u);
  mhx.Platform(R"("EUW1")");
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  EXPECT_EQ(mhx.host.Jobs().size(), 1u);
}

TEST(MhxSession, ADeleteResetsTheSessionAndKeepsHeadersAndCache) {
  LoadedMhx mhx;
  mhx.answers[Recent(4100)] = {200, ChampionsJson(3, 11)};
  mhx.Ready();
  mhx.host.RunJob(0);
  const auto headers = mhx.plugin->AuthorizationHeaders();
  mhx.Event(kSessionUri, "Delete");
  const Api::LoginSession session = mhx.plugin->StoredSession();
  EXPECT_EQ(session.state, Api::LoginSessionStates::IN_PROGRESS);
  EXPECT_EQ(session.accountId, 0u);
  EXPECT_EQ(session.summonerId, 0u);
  EXPECT_EQ(session.idToken, "");
  EXPECT_EQ(session.vekToken.Kind(), Binding::ValueKind::Empty);
  EXPECT_EQ(mhx.plugin->AuthorizationHeaders(), headers);
  EXPECT_EQ(mhx.Get("/qel-mhx/v2/recently-played-champions/4100", kCachedPath).json,
            R"({"champions":[{"championId":11,"lane":"MID","queue":420,"role":"SOLO",)"
            R"("timestamp":1600000000000}],"gameCount":3})");
  EXPECT_EQ(mhx.Get(kCachedCurrent).error, "No summoner session");
}

TEST(MhxSession, ASessionThatDoesNotConvertIsDroppedWithATraceThatShowsNoToken) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  mhx.Platform(R"("EUW1")");
  mhx.Session(SessionJson("SUCCEEDED", 4100, 7700));
  Plugin::Testing::TraceCapture traces;
  const char* bad[] = {
      R"({"state":"SUCCEEDED","accountId":"x","idToken":"leaky-secret"})",
      R"({"state":"AWAY","accountId":5,"idToken":"leaky-secret"})",
      R"({"state":"SUCCEEDED","summonerId":-1,"vekToken":"leaky-secret"})",
      R"(["leaky-secret"])",
  };
  for (const char* data : bad)
    mhx.Session(data);
  EXPECT_EQ(mhx.plugin->StoredSession().accountId, 4100u);
  EXPECT_EQ(mhx.plugin->StoredSession().idToken, "id-token-1");
  size_t dropped = 0;
  for (const std::string& line : traces.Taken()) {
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

TEST(MhxSession, DeletingThePlatformIdEmptiesTheCacheAndRefreshesNothing) {
  LoadedMhx mhx;
  mhx.answers[Recent(4100)] = {200, ChampionsJson(3, 11)};
  mhx.Ready();
  mhx.host.RunJob(0);
  ASSERT_EQ(mhx.plugin->CachedAccountCount(), 1u);
  mhx.Event(kPlatformIdUri, "Delete");
  EXPECT_EQ(mhx.plugin->CachedAccountCount(), 0u);
  EXPECT_EQ(mhx.plugin->PlatformId(), "");
  EXPECT_EQ(mhx.Get("/qel-mhx/v2/recently-played-champions/4100", kCachedPath).json,
            kEmptyCollection);
  EXPECT_EQ(mhx.host.Jobs().size(), 1u);
  // Events of other types are ignored by every handler.
  mhx.Event(kPlatformIdUri, "Other", R"("NA1")");
  mhx.Event(kConfigurationUri, "Other", R"({"Enabled":false})");
  EXPECT_EQ(mhx.plugin->PlatformId(), "");
  EXPECT_FALSE(mhx.Get("/qel-mhx/v1/delta").failed);
}

// ---- remote operations ----

TEST(MhxRemote, ErrorTextsThatReachTheCallerShowNoCredentialAndKeepOrdinaryWords) {
  LoadedMhx mhx;
  mhx.Configure(R"({"Endpoint":"https://mhx.test"})");
  mhx.Platform(R"("EUW1")");
  mhx.Session(R"({"state":"SUCCEEDED","summonerId":7700,"accountId":4100,"idToken":"id-token-1",)"
              R"("vekToken":{"token":"vek-token-1","region":"EUW1","scope":"stats"}})");
  const std::string url = std::string(kBase) + "/v1/stats/game/EUW1/1";
  const std::string authorization = mhx.plugin->AuthorizationHeaders().at("AUTHORIZATION");
  mhx.answers[url] = {401, "echo: " + authorization + " id-token-1 vek-token-1 stats"};
  RouteAnswer answer = mhx.Get("/qel-mhx/v1/games/1", kGamePath);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.error,
            "Received an error status from the server: 401 - Error deserializing json response for "
            "GET https://mhx.test/v1/stats/game/EUW1/1: Error: Invalid value. at offset 0. given "
            "body "
            "echo: VekTokenRaw *** *** *** stats");
  mhx.answers[url] = {200, ""};
  answer = mhx.Get("/qel-mhx/v1/games/1", kGamePath);
  EXPECT_EQ(answer.error,
            "Could not decode body returned from the server: 200 - Error converting response for "
            "GET https://mhx.test/v1/stats/game/EUW1/1: body was empty");
}

// ---- recently played champions ----

TEST(MhxChampions, TheJobCachesPublishesBothUrisForTheSessionsAccountAndOneForOthers) {
  LoadedMhx mhx;
  mhx.answers[Recent(4100)] = {200, ChampionsJson(3, 11)};
  mhx.answers[Recent(5)] = {200, ChampionsJson(1, 22)};
  mhx.Ready();
  EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/5", kRequestPath).failed);
  ASSERT_EQ(mhx.JobNames(), (std::vector<std::string>{kJobName, kJobName}));
  mhx.host.RunJob(0);
  mhx.host.RunJob(1);
  const std::string own = R"({"champions":[{"championId":11,"lane":"MID","queue":420,)"
                          R"("role":"SOLO","timestamp":1600000000000}],"gameCount":3})";
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/4100"),
            std::vector<std::string>{own});
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/current-summoner"),
            std::vector<std::string>{own});
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/5").size(), 1u);
  EXPECT_EQ(mhx.Get("/qel-mhx/v2/recently-played-champions/5", kCachedPath).json,
            mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/5")[0]);
  // Cached: no new job unless forced; the forced one replaces the entry and publishes again.
  EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/5", kRequestPath).failed);
  EXPECT_EQ(mhx.host.Jobs().size(), 2u);
  mhx.answers[Recent(5)] = {200, ChampionsJson(9, 33)};
  EXPECT_FALSE(
      mhx.Get("/qel-mhx/v2/request-recently-played-champions/5?force", kRequestPath).failed);
  ASSERT_EQ(mhx.host.Jobs().size(), 3u);
  mhx.host.RunJob(2);
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/5").size(), 2u);
  EXPECT_NE(
      mhx.Get("/qel-mhx/v2/recently-played-champions/5", kCachedPath).json.find("\"gameCount\":9"),
      std::string::npos);
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/current-summoner").size(), 1u);
}

TEST(MhxChampions, AFailedJobLogsOnceKeepsTheCacheAndPublishesWhatItHas) {
  struct Case {
    const char* name;
    RemoteAnswer answer;
    const char* published;
  };
  const Case cases[] = {
      {"remote 500", {500, "{}"}, kEmptyCollection},
      {"undecodable", {200, "not json"}, kEmptyCollection},
      {"champions not a collection",
       {200, R"({"gameCount":4,"champions":{}})"},
       R"({"champions":[],"gameCount":4})"},
      {"second element fails",
       {200,
        R"({"gameCount":2,"champions":[{"championId":1},{"championId":"x"},{"championId":3}]})"},
       R"({"champions":[{"championId":1,"lane":"","queue":0,"role":"","timestamp":0},)"
       R"({"championId":0,"lane":"","queue":0,"role":"","timestamp":0},)"
       R"({"championId":0,"lane":"","queue":0,"role":"","timestamp":0}],"gameCount":2})"},
      {"nested 511 deep",
       {200,
        R"({"gameCount":1,"champions":[)" + std::string(510, '[') + std::string(510, ']') + "]}"},
       R"({"champions":[{"championId":0,"lane":"","queue":0,"role":"","timestamp":0}],)"
       R"("gameCount":1})"},
      {"nested 513 deep",
       {200, R"({"champions":[)" + std::string(512, '[') + std::string(512, ']') + "]}"},
       kEmptyCollection},
      {"4 MB that is not JSON", {200, std::string(4u << 20, '{')}, kEmptyCollection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedMhx mhx;
    mhx.answers[Recent(4100)] = {200, ChampionsJson(3, 11)};
    mhx.Ready();
    mhx.host.RunJob(0);
    const std::string cached =
        mhx.Get("/qel-mhx/v2/recently-played-champions/4100", kCachedPath).json;
    mhx.answers[Recent(4100)] = c.answer;
    EXPECT_FALSE(
        mhx.Get("/qel-mhx/v2/request-recently-played-champions/current-summoner?force=true",
                kRequestCurrent)
            .failed);
    ASSERT_EQ(mhx.host.Jobs().size(), 2u);
    mhx.host.RunJob(1);
    EXPECT_EQ(mhx.host.Logs(), (std::vector<std::pair<int32_t, std::string>>{
                                   {1, "Failed to retrieve recently played champs"}}));
    const auto published = mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/4100");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1], c.published);
    EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/current-summoner").size(), 2u);
    // The synchronous fetch answers the same, successfully, and publishes nothing.
    const RouteAnswer fetched =
        mhx.Get("/qel-mhx/v1/recently-played-champions/4100?force", kFetchPath);
    EXPECT_FALSE(fetched.failed);
    EXPECT_EQ(fetched.json, c.published);
    EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/4100").size(), 2u);
    EXPECT_EQ(mhx.Get("/qel-mhx/v2/recently-played-champions/4100", kCachedPath).json, cached);
  }
}

TEST(MhxChampions, AccountZeroIsFetchedAndPublishedLikeAnyOther) {
  LoadedMhx mhx;
  mhx.answers[Recent(0)] = {200, ChampionsJson(2, 7)};
  mhx.Ready();
  EXPECT_FALSE(mhx.Get("/qel-mhx/v2/request-recently-played-champions/0", kRequestPath).failed);
  ASSERT_EQ(mhx.host.Jobs().size(), 2u);
  mhx.host.RunJob(1);
  EXPECT_EQ(mhx.RemoteUrls(), std::vector<std::string>{Recent(0)});
  const auto published = mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/0");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_NE(published[0].find("\"gameCount\":2"), std::string::npos);
  EXPECT_TRUE(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/current-summoner").empty());
  EXPECT_EQ(mhx.Get("/qel-mhx/v2/recently-played-champions/0", kCachedPath).json, published[0]);
  mhx.answers[Recent(0)] = {200, ChampionsJson(5, 8)};
  EXPECT_NE(mhx.Get("/qel-mhx/v1/recently-played-champions/0?force", kFetchPath)
                .json.find("\"gameCount\":5"),
            std::string::npos);
  EXPECT_EQ(mhx.RemoteUrls().size(), 2u);
}

TEST(MhxChampions, TheJobComparesWithTheSessionOfTheMomentOfPublishing) {
  LoadedMhx mhx;
  mhx.answers[Recent(4100)] = {200, ChampionsJson(3, 11)};
  mhx.Ready();
  // The session goes to logging out before the job runs: same account id, so still published.
  mhx.Session(SessionJson("LOGGING_OUT", 4100, 7700));
  mhx.host.RunJob(0);
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/current-summoner").size(), 1u);
  // Another player logged in meanwhile: not theirs.
  ASSERT_FALSE(
      mhx.Get("/qel-mhx/v2/request-recently-played-champions/4100?force", kRequestPath).failed);
  mhx.Session(SessionJson("SUCCEEDED", 8800, 7701));
  mhx.host.RunJob(1);
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/current-summoner").size(), 1u);
  EXPECT_EQ(mhx.PublishedAt("/qel-mhx/v2/recently-played-champions/4100").size(), 2u);
}

}  // namespace
}  // namespace Oxle::Client::Mhx::Testing
