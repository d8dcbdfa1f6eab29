// Server discovery against the stand-in service, and the deployment values it starts from.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "session/cloud_mgr.h"
#include "session/deployment.h"
#include "session_fixture.h"
#include "temp_dir.h"
#include "transport/transport_settings.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva {

// gtest calls this to print a Deployment when an EXPECT_EQ on two of them fails. It prints the
// hosts, the customer name and password and the vendor URL, but not the plain-http or package
// fields.
void PrintTo(const Deployment& d, std::ostream* out) {
    *out << "{" << d.authCn1 << ", " << d.authCn2 << ", " << d.authKr1 << ", " << d.authKr2 << ", "
         << d.authKr3 << ", " << d.authGlobal << ", " << d.authUs1 << ", " << d.authUs2 << ", "
         << d.customerName << ", " << d.customerPassword << ", " << d.vendorUrl << "}";
}

namespace session_testing {
namespace {

namespace fs = std::filesystem;

// Ages are in seconds, so they can be subtracted directly from std::time.
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// Name-value pairs of a logged form body, in order, values as sent (still encoded).
std::vector<std::pair<std::string, std::string>> FormFields(const Json::Value& request) {
    // The body is split on '&' and each field on its first '=', and a field without '=' gets an
    // empty value. Because the loop runs while start <= size, "a=1&b" gives {a,1},{b,""}, and an
    // empty body gives one empty pair.
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string body = request["body"].asString();
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string field = body.substr(start, end - start);
        const std::size_t eq = field.find('=');
        fields.emplace_back(field.substr(0, eq),
                            eq == std::string::npos ? std::string() : field.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

// Adds helpers that point the deployment's hosts at the test service and count its server-list
// requests.
class DiscoveryTest : public SessionServiceTest {
protected:
    // The built-in hosts point at the service's server-list aliases: over https they fail
    // (plain http answers the handshake), over http they answer.
    void PointDeploymentAt(const std::string& cn, const std::string& kr, const std::string& us) {
        // Starting from DefaultDeployment keeps every other field at its built-in value. Each
        // prefix gets a numbered suffix, so "/auth" sends CN to /auth1 and /auth2, and KR to
        // /auth1 through /auth3. The global host takes us+"1" and the US hosts take 2 and 3, so US
        // discovery reaches /auth1 first.
        Deployment deployment = DefaultDeployment();
        deployment.authCn1 = Host(cn + "1");
        deployment.authCn2 = Host(cn + "2");
        deployment.authKr1 = Host(kr + "1");
        deployment.authKr2 = Host(kr + "2");
        deployment.authKr3 = Host(kr + "3");
        deployment.authGlobal = Host(us + "1");
        deployment.authUs1 = Host(us + "2");
        deployment.authUs2 = Host(us + "3");
        // The stand-in speaks plain http.
        deployment.allowPlainHttp = "1";
        SetDeployment(deployment);
    }
    void PointDeploymentAtService() { PointDeploymentAt("/auth", "/auth", "/auth"); }

    // The server-list cache that a selection over https writes in the workspace root.
    [[nodiscard]] fs::path CacheFile() {
        return mgr_.Workspace().RootFolder() / workspace::kServerListFileName;
    }

    // Counts the logged requests to the server-list path under prefix.
    [[nodiscard]] std::size_t CountTo(const std::string& prefix) const {
        return RequestsTo(prefix + "/v1/serverList").size();
    }
};

// Per code, every https address comes in host order before every http one. "all" holds only the
// https global address, unless AuthLink is set: then it holds that single address, and the
// per-country lists stay as they were.
TEST_F(DiscoveryTest, BuiltinTableOrdersHttpsBeforeHttpAndAllFollowsAuthLink) {
    Deployment deployment;
    deployment.allowPlainHttp = "1";
    deployment.authCn1 = "cn1";
    deployment.authCn2 = "cn2";
    deployment.authKr1 = "kr1";
    deployment.authKr2 = "kr2";
    deployment.authKr3 = "kr3";
    deployment.authGlobal = "global";
    deployment.authUs1 = "us1";
    deployment.authUs2 = "us2";
    SetDeployment(deployment);
    mgr_.PrepareServerTables();

    const auto a = [](const char* scheme, const char* host) {
        return std::string(scheme) + "://" + host + "/v1/serverList";
    };
    const AddressTable expected = {
        {"CN", {a("https", "cn1"), a("https", "cn2"), a("http", "cn1"), a("http", "cn2")}},
        {"KR",
         {a("https", "kr1"), a("https", "kr2"), a("https", "kr3"), a("http", "kr1"),
          a("http", "kr2"), a("http", "kr3")}},
        {"US",
         {a("https", "global"), a("https", "us1"), a("https", "us2"), a("http", "global"),
          a("http", "us1"), a("http", "us2")}},
        {"all", {a("https", "global")}},
    };
    EXPECT_EQ(mgr_.BuiltinAddresses(), expected);

    CCloudMgr linked;
    // 1 means the setting was stored as the manager's first.
    ASSERT_EQ(linked.SetSetting("AuthLink", "http://elsewhere/list"), 1);
    linked.PrepareServerTables();
    EXPECT_EQ(linked.BuiltinAddresses().at("all"),
              std::vector<std::string>{"http://elsewhere/list"});
    EXPECT_EQ(linked.BuiltinAddresses().at("CN"), expected.at("CN"));
}

TEST_F(DiscoveryTest, DefaultCodeFollowsDebugLevel) {
    // DEBUG 1, 2 and 3 pick the test, pre and dev variants of CN. Other values, including 4, -1
    // and empty, give plain "CN", and "2x" reads as 2.
    const std::pair<const char*, const char*> cases[] = {
        {"", "CN"},      {"0", "CN"}, {"1", "CN-test"}, {"2", "CN-pre"},
        {"3", "CN-dev"}, {"4", "CN"}, {"-1", "CN"},     {"2x", "CN-pre"},
    };
    for (const auto& [debug, code] : cases) {
        CCloudMgr mgr;
        static_cast<void>(mgr.SetSetting("DEBUG", debug));
        EXPECT_EQ(mgr.DefaultServerCode(), code) << "DEBUG=" << debug;
    }
}

// The cache is used by a later start while it is at most seven days old.
TEST_F(DiscoveryTest, CacheSelectsWithoutRequestWhileRecent) {
    PointDeploymentAtService();
    mgr_.PrepareServerTables();
    // This fetch fills ServerRecords and LearnedAddresses, which each case below writes to the
    // cache with its own time stamp.
    ASSERT_TRUE(mgr_.SelectServer("CN"));
    // Fetched in plain text: used, not cached (the cases below write the cache themselves).
    EXPECT_FALSE(fs::exists(CacheFile()));

    const struct {
        std::int64_t age;
        bool used;
    } cases[] = {{0, true}, {7 * kDay + 23 * kHour, true}, {8 * kDay, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("age " + std::to_string(c.age));
        const std::int64_t now = std::time(nullptr);
        platform::Error error;
        ASSERT_TRUE(workspace::WriteServerList(mgr_.Workspace().RootFolder(),
                                               mgr_.LearnedAddresses(), mgr_.ServerRecords(),
                                               now - c.age, &error))
            << error.message;
        // Cleared so that Requests() below holds only the later manager's traffic.
        ClearRequests();

        CCloudMgr later;
        later.PrepareServerTables();
        EXPECT_EQ(later.ServerRecords().empty(), !c.used);
        EXPECT_EQ(later.LearnedAddresses().empty(), !c.used);
        // Null selects the default code, which is "CN" at debug level 0.
        ASSERT_TRUE(later.SelectServer(nullptr));
        EXPECT_EQ(later.CurrentServer().code, "CN");
        EXPECT_EQ(later.CurrentEndpoints().cloud_server,
                  StandInServer("CN").endpoints.cloud_server);
        // A cache that is used answers with no request at all; a refused one makes the manager
        // fetch again.
        EXPECT_EQ(Requests().empty(), c.used);
    }
}

TEST_F(DiscoveryTest, DebugLevelTwoAsksOnlyTheAuthLinkForThePreReleaseServer) {
    PointDeploymentAtService();
    ASSERT_GT(mgr_.SetSetting("DEBUG", "2"), 0);
    ASSERT_GT(mgr_.SetSetting("AUTHLINK", Url("/auth2/v1/serverList").c_str()), 0);
    mgr_.PrepareServerTables();
    // Nothing has been learned, so the AuthLink is the only address asked below.
    ASSERT_TRUE(mgr_.LearnedAddresses().empty());

    ASSERT_TRUE(mgr_.SelectServer(nullptr));
    EXPECT_EQ(mgr_.CurrentServer().code, "CN-pre");
    EXPECT_EQ(mgr_.CurrentEndpoints().user_server, StandInServer("CN-pre").endpoints.user_server);

    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["method"].asString(), "POST");
    EXPECT_EQ(requests[0]["path"].asString(), "/auth2/v1/serverList");
    const auto fields = FormFields(requests[0]);
    ASSERT_EQ(fields.size(), 7U) << requests[0]["body"].asString();
    // The authtoken changes from run to run, so it is copied from the request and only its length
    // of 32 is checked.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"code", "CN-pre"},
        {"language", "zh-cn"},
        {"authtoken", fields[2].second},
        {"clientType", "TolvaCloudArch"},
        {"clientVersion", "V2018"},
        {"uuid", kDeviceId},
        {"debug", "2"},
    };
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(fields[2].second.size(), 32U);
}

// https fails on every host (the service speaks plain http), then plain http on the global host
// fails twice and the first US host answers. A list that came in plain text is not cached.
TEST_F(DiscoveryTest, MovesAlongTheListAndCachesNoPlainTextList) {
    PointDeploymentAtService();
    // The first two server-list requests to /auth1, the global host, answer 503. The US table
    // tries the global host first over http.
    Fault(R"({"path": "/auth1/v1/serverList", "kind": "status", "status": 503, "times": 2})");
    mgr_.PrepareServerTables();

    ASSERT_TRUE(mgr_.SelectServer("US"));
    EXPECT_EQ(mgr_.CurrentServer().code, "US");
    EXPECT_EQ(mgr_.CurrentEndpoints().cloud_server, StandInServer("US").endpoints.cloud_server);
    // Each address gets two attempts before the next is tried. Both /auth1 attempts fail, the
    // first /auth2 attempt answers, and /auth3 is never asked. The https attempts log no request.
    EXPECT_EQ(CountTo("/auth1"), 2U);
    EXPECT_EQ(CountTo("/auth2"), 1U);
    EXPECT_EQ(CountTo("/auth3"), 0U);
    EXPECT_EQ(Requests().size(), 3U);
    // The answer's per-country lists became the learned table.
    EXPECT_EQ(mgr_.LearnedAddresses().count("US"), 1U);

    // The list came in plain text, so no cache is written and a later manager starts with nothing
    // learned and must ask again.
    EXPECT_FALSE(fs::exists(CacheFile()));
    ClearRequests();
    CCloudMgr later;
    later.PrepareServerTables();
    EXPECT_TRUE(later.LearnedAddresses().empty());
    ASSERT_TRUE(later.SelectServer("US"));
    EXPECT_EQ(later.CurrentServer().code, "US");
    EXPECT_FALSE(Requests().empty());
}

// Without the deployment's permission no built-in address is plain http; with it, a certificate
// that fails (expired, for another host, from an unknown authority) ends the table before its
// plain-http addresses: an attacker who shows a bad certificate would also answer in plain text.
TEST_F(DiscoveryTest, PlainHttpOnlyWhenAllowedAndNeverAfterACertificateFailure) {
    Deployment deployment = DefaultDeployment();
    SetDeployment(deployment);
    mgr_.PrepareServerTables();
    // With the default deployment every built-in address is https.
    for (const auto& [code, addresses] : mgr_.BuiltinAddresses()) {
        for (const std::string& address : addresses) {
            EXPECT_TRUE(address.starts_with("https://")) << code << ": " << address;
        }
    }

    testing_support::StandIn secure;
    struct Case {
        const char* certificate;
        bool trustCa;
        bool found;
    };
    // Only a valid certificate from a trusted authority finds the server; each other case must
    // stop without reaching the plain service.
    for (const Case c : {Case{"valid", true, true}, Case{"expired", true, false},
                         Case{"wronghost", true, false}, Case{"valid", false, false}}) {
        SCOPED_TRACE(std::string(c.certificate) + (c.trustCa ? "" : ", unknown authority"));
        auto options = testing_support::StandInOptions(dir_.Path() / "secure-data", 4);
        options.https = c.certificate;
        ASSERT_NO_FATAL_FAILURE(secure.Start(options));
        // trustCa decides whether the transport is given the secure service's CA file.
        SetTransportCaFile(c.trustCa ? secure.CaFile().string() : std::string());
        // The first host is the secure service; the plain one, at the second, must hear nothing.
        deployment.authCn1 = "127.0.0.1:" + std::to_string(secure.Port()) + "/auth1";
        deployment.authCn2 = Host("/auth1");
        deployment.allowPlainHttp = "1";
        SetDeployment(deployment);
        // A fresh manager keeps its cache under the documents-folder workspace root. It is removed
        // so each case starts without one.
        const fs::path cache =
            workspace::WorkspaceRoot(workspace::DocumentsFolder()) / workspace::kServerListFileName;
        fs::remove(cache);
        CCloudMgr mgr;
        mgr.PrepareServerTables();
        ClearRequests();
        EXPECT_EQ(mgr.SelectServer("CN"), c.found);
        EXPECT_EQ(CountTo("/auth1"), 0U);
        // Only a list fetched over https is cached.
        EXPECT_EQ(fs::exists(cache), c.found);
        secure.Stop();
    }
    // Resets the CA file so later tests see the transport's usual trust.
    SetTransportCaFile({});
}

// An answer that lacks the asked code ends the table: /auth2 is never tried and DiscoverServer
// returns false.
TEST_F(DiscoveryTest, AnswerLackingTheCodeEndsTheTable) {
    const AddressTable table = {
        {"all", {Url("/auth1/v1/serverList"), Url("/auth2/v1/serverList")}}};
    // Characters that would split a raw form reach the service as one value.
    EXPECT_FALSE(mgr_.DiscoverServer("X&debug=9 ", table));
    EXPECT_EQ(CountTo("/auth1"), 1U);
    EXPECT_EQ(CountTo("/auth2"), 0U);
    const auto fields = FormFields(RequestsTo("/auth1/v1/serverList").at(0));
    ASSERT_FALSE(fields.empty());
    // Form encoding turns '&' into %26, '=' into %3D and the space into '+'.
    EXPECT_EQ(fields[0], std::make_pair(std::string("code"), std::string("X%26debug%3D9+")));
    // The answer's servers are held all the same.
    EXPECT_EQ(mgr_.ServerRecords().count("CN"), 1U);
    EXPECT_TRUE(mgr_.CurrentServer().code.empty());

    // Through the selection: the current server stays and no cache is written.
    ClearRequests();
    PointDeploymentAtService();
    ASSERT_GT(mgr_.SetSetting("AUTHLINK", Url("/auth3/v1/serverList").c_str()), 0);
    mgr_.PrepareServerTables();
    // With KR current and the records emptied, the selection below must ask the network.
    UseServer(mgr_, "KR");
    mgr_.SetServerRecords({});
    EXPECT_FALSE(mgr_.SelectServer("XX"));
    // Only the AuthLink is asked for XX. Its answer lacks XX, so there is one request and no
    // fallback.
    EXPECT_EQ(CountTo("/auth3"), 1U);
    EXPECT_EQ(Requests().size(), 1U);
    EXPECT_EQ(mgr_.CurrentServer().code, "KR");
    EXPECT_EQ(mgr_.CurrentEndpoints().cloud_server, StandInServer("KR").endpoints.cloud_server);
    EXPECT_FALSE(fs::exists(CacheFile()));
}

TEST_F(DiscoveryTest, LearnedAddressesFailingFallBackToTheBuiltinList) {
    PointDeploymentAtService();
    mgr_.Workspace().OpenRoot();
    const workspace::LearnedAddresses learned = {
        {"KR", {Url("/gone1/v1/serverList"), Url("/gone2/v1/serverList")}}};
    platform::Error error;
    // Writes a cache holding only two learned KR addresses, stamped now so it counts as recent.
    ASSERT_TRUE(workspace::WriteServerList(mgr_.Workspace().RootFolder(), learned, {},
                                           std::time(nullptr), &error))
        << error.message;
    mgr_.PrepareServerTables();
    ASSERT_EQ(mgr_.LearnedAddresses(), learned);

    ASSERT_TRUE(mgr_.SelectServer("KR"));
    EXPECT_EQ(mgr_.CurrentServer().code, "KR");
    std::vector<std::string> paths;
    for (const auto& request : Requests()) {
        paths.push_back(request["path"].asString());
    }
    // Each learned address gets two attempts. Then the built-in KR table's http address on /auth1
    // answers at its first attempt, and the https addresses before it log nothing.
    const std::vector<std::string> expected = {"/gone1/v1/serverList", "/gone1/v1/serverList",
                                               "/gone2/v1/serverList", "/gone2/v1/serverList",
                                               "/auth1/v1/serverList"};
    EXPECT_EQ(paths, expected);

    // The answer came in plain text: the cache keeps what it held.
    CCloudMgr later;
    later.PrepareServerTables();
    // The answer came in plain text, so the cache still holds the learned table written above.
    EXPECT_EQ(later.LearnedAddresses(), learned);
}

TEST_F(DiscoveryTest, EveryAddressFailingKeepsTheCurrentServer) {
    PointDeploymentAt("/gone-cn", "/gone-kr", "/gone-us");
    mgr_.PrepareServerTables();
    UseServer(mgr_, "US");
    mgr_.SetServerRecords({});

    // Both https addresses fail without a logged request and each http address fails twice, so
    // SelectServer returns false and keeps US current.
    EXPECT_FALSE(mgr_.SelectServer("CN"));
    EXPECT_EQ(mgr_.CurrentServer().code, "US");
    EXPECT_EQ(mgr_.CurrentEndpoints().cloud_server, StandInServer("US").endpoints.cloud_server);
    // Two attempts at each of the two http addresses; the https ones never reach the service.
    EXPECT_EQ(CountTo("/gone-cn1"), 2U);
    EXPECT_EQ(CountTo("/gone-cn2"), 2U);
    EXPECT_EQ(Requests().size(), 4U);
    // No records are learned from failed requests, and nothing is cached.
    EXPECT_TRUE(mgr_.ServerRecords().empty());
    EXPECT_FALSE(fs::exists(CacheFile()));
}

// Gives each test its own temporary directory to write deployment files into.
class DeploymentFileTest : public ::testing::Test {
protected:
    testing_support::TempDir dir_;
};

// Keys in the deployment section override the defaults, matched in any case including the section
// name, and surrounding quotes are dropped. A key in another section, or an empty file, leaves the
// defaults. The "every key" case lists the fields in declaration order.
TEST_F(DeploymentFileTest, KeysPresentOverrideTheRestStay) {
    const struct {
        const char* name;
        const char* text;
        Deployment expected;
    } cases[] = {
        {"two keys, any case",
         "[Deployment]\nauth_cn1 = 127.0.0.1:8080/auth1\nCUSTOMER_PASSWORD=\"secret\"\n",
         [] {
             Deployment d = DefaultDeployment();
             d.authCn1 = "127.0.0.1:8080/auth1";
             d.customerPassword = "secret";
             return d;
         }()},
        {"every key",
         "[deployment]\nAUTH_CN1=a\nAUTH_CN2=b\nAUTH_KR1=c\nAUTH_KR2=d\nAUTH_KR3=e\n"
         "AUTH_GLOBAL=f\nAUTH_US1=g\nAUTH_US2=h\nCUSTOMER_NAME=i\nCUSTOMER_PASSWORD=j\n"
         "VENDOR_URL=k\nALLOW_PLAIN_HTTP=1\nPACKAGE_PUBLIC_KEY=l\nPACKAGE_MAX_SIZE=m\n",
         Deployment{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "1", "l", "m"}},
        {"other section only", "[Cloud]\nAUTH_CN1=elsewhere\n", DefaultDeployment()},
        {"empty file", "", DefaultDeployment()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deployment deployment = DefaultDeployment();
        ASSERT_TRUE(ApplyDeploymentFile(dir_.Write(kDeploymentFile, c.text), deployment));
        EXPECT_EQ(deployment, c.expected);
    }
}

// PackageMaxBytes uses the value only if it is a positive integer that fits in 64 bits, with
// spaces around it allowed. Empty, 0, negative, suffixed or overflowing values fall back to
// 4294967296 bytes.
TEST_F(DeploymentFileTest, PackagesHaveNoKeyAndAFourGigabyteCapUntilTheDeploymentSays) {
    EXPECT_TRUE(DefaultDeployment().packagePublicKey.empty());
    EXPECT_EQ(DefaultDeployment().PackageMaxBytes(), std::int64_t{4294967296});
    const struct {
        const char* value;
        std::int64_t bytes;
    } cases[] = {
        {"1048576", 1048576},
        {" 8589934592 ", std::int64_t{8589934592}},
        {"", std::int64_t{4294967296}},
        {"0", std::int64_t{4294967296}},
        {"-1", std::int64_t{4294967296}},
        {"100MB", std::int64_t{4294967296}},
        {"99999999999999999999999", std::int64_t{4294967296}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Deployment deployment = DefaultDeployment();
        deployment.packageMaxSize = c.value;
        EXPECT_EQ(deployment.PackageMaxBytes(), c.bytes);
    }
}

// A missing file fails with ENOENT and a "cannot read" message, and a directory fails too. Neither
// changes any field of the deployment.
TEST_F(DeploymentFileTest, UnreadableFileChangesNothing) {
    Deployment deployment = DefaultDeployment();
    deployment.authCn1 = "kept";
    platform::Error error;
    EXPECT_FALSE(ApplyDeploymentFile(dir_.Path() / "missing.ini", deployment, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_TRUE(error.message.starts_with("deployment file: cannot read")) << error.message;
    EXPECT_FALSE(ApplyDeploymentFile(dir_.Path(), deployment));
    EXPECT_EQ(deployment.authCn1, "kept");
    EXPECT_EQ(deployment.authGlobal, DefaultDeployment().authGlobal);
}

}  // namespace
}  // namespace session_testing
}  // namespace tolva
