// Server discovery and its token check.
#include "cloud_fixture.h"
#include "service/crypto.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

using ServerListTest = CloudTest;

// EncryptToken takes the plain bytes first and the key second, and returns lowercase hex, two
// characters per byte.
TEST(TokenCipher, MatchesTheDesReferenceVector) {
    // FIPS 81 example: key 133457799BBCDFF1, block 0123456789ABCDEF.
    const auto cipher = EncryptToken(std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8),
                                     std::string("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", 8));
    // The first 16 hex characters are the first 8-byte cipher block.
    EXPECT_EQ(cipher.substr(0, 16), "85e813540f0ab405");
    // Eight input bytes fill exactly one block, so padding adds a whole second block: 16 bytes, or
    // 32 hex characters.
    EXPECT_EQ(cipher.size(), 32U);  // PKCS#7 adds a whole block
    EXPECT_EQ(DecryptToken(cipher, std::string("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", 8)),
              std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8));
}

TEST_F(ServerListTest, ListsEveryServerWithAddressesOfThisProcess) {
    const auto answer = Post("/v1/serverList", {{"code", "CN"},
                                                {"language", "zh-cn"},
                                                {"authtoken", AuthToken(NowSeconds())},
                                                {"clientType", "TolvaCloudArch"},
                                                {"clientVersion", "V2018"},
                                                {"uuid", ""},
                                                {"debug", "0"}});
    ASSERT_EQ(answer["code"].asString(), "0");
    const auto base = "http://127.0.0.1:" + std::to_string(Port());
    std::map<std::string, Json::Value> servers;
    for (const auto& server : answer["rs"]) {
        // The servers are keyed by code, so a later entry with a duplicate code would replace the
        // earlier one.
        servers[server["code"].asString()] = server;
    }
    for (const char* code : {"CN", "US", "KR", "CN-test", "CN-pre", "CN-dev"}) {
        ASSERT_EQ(servers.count(code), 1U) << code;
        const auto& links = servers[code]["serverLink"];
        // Each server must carry exactly 9 links, and every link must start with this process's
        // base followed by /srv/<code>/, so no client traffic leaves the test process.
        EXPECT_EQ(links.size(), 9U);
        for (const auto& key : links.getMemberNames()) {
            EXPECT_EQ(links[key].asString().rfind(base + "/srv/" + code + "/", 0), 0U)
                << code << " " << key;
        }
        // Only the presence of these keys is checked, not their values.
        EXPECT_TRUE(servers[code].isMember("cloudSever"));
        EXPECT_TRUE(servers[code].isMember("domain"));
    }
    // CN is the default server and US is not.
    EXPECT_TRUE(servers["CN"]["serverDefault"].asBool());
    EXPECT_FALSE(servers["US"]["serverDefault"].asBool());
    // Each region names other server-list addresses of this process, and they answer too.
    for (const char* country : {"CN", "US", "KR"}) {
        const auto& list = servers[country]["authPathList"];
        ASSERT_EQ(list.size(), 1U);
        EXPECT_EQ(list[0]["country"].asString(), country);
        ASSERT_GE(list[0]["authPath"].size(), 2U);
        for (const auto& address : list[0]["authPath"]) {
            // Each authPath address is cut down to its path and posted with a fresh token, and it
            // must also answer code "0".
            const auto path = address.asString().substr(base.size());
            EXPECT_EQ(Post(path, {{"authtoken", AuthToken(NowSeconds())}})["code"].asString(), "0")
                << path;
        }
    }
}

// Accepted offsets of 240 seconds in both directions and refused offsets of 360 put the default
// window somewhere between the two, in the past and the future alike.
TEST_F(ServerListTest, RefusesTokensOutsideTheWindowOrNotOurs) {
    const auto now = NowSeconds();
    const struct {
        const char* what;
        std::string token;
        bool accepted;
    } cases[] = {
        {"now", AuthToken(now), true},
        {"4 minutes old", AuthToken(now - 240), true},
        {"4 minutes ahead", AuthToken(now + 240), true},
        {"6 minutes old", AuthToken(now - 360), false},
        {"6 minutes ahead", AuthToken(now + 360), false},
        {"another key", EncryptToken("@@" + std::to_string(now), "otherkey"), false},
        {"no marker", EncryptToken(std::to_string(now), "quvarin#582047"), false},
        {"not hex", "zz" + AuthToken(now).substr(2), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto answer = Post("/v1/serverList", {{"code", "CN"}, {"authtoken", c.token}});
        // Every refused token, including the empty one, gets code 1007.
        EXPECT_EQ(answer["code"].asString(), c.accepted ? "0" : "1007") << c.what;
    }
    // The window is a setting.
    Control("config", R"({"tokenWindowSeconds": 3600})");
    EXPECT_EQ(Post("/v1/serverList", {{"authtoken", AuthToken(now - 360)}})["code"].asString(),
              "0");
}

}  // namespace
}  // namespace tolva::cloud::testing
