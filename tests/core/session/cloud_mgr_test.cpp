/*
 * Tests CCloudMgr's settings store, its signed-in user and customer state, the endpoint getters
 * for the current server, and the creation and freeing of cloud items. Settings are keyed without
 * regard to case and keep their first value, and DebugLevel reads the DEBUG setting as a leading
 * integer. Sign-in and customer checks both need an id of zero or more and a non-empty token.
 */
#include <gtest/gtest.h>

#include "session/cloud_mgr.h"

namespace tolva {
namespace {

TEST(CloudMgrSettings, FirstValueWinsAndKeysIgnoreCase) {
    CCloudMgr mgr;
    // On insert SetSetting returns the number of stored settings, here 1 and later 2. A key
    // already present in any case gives -1 and keeps the old value.
    EXPECT_EQ(mgr.SetSetting("debug", "1"), 1);
    EXPECT_EQ(mgr.SetSetting("DEBUG", "3"), -1);
    EXPECT_EQ(mgr.GetSetting("Debug"), "1");
    EXPECT_EQ(mgr.DebugLevel(), 1);

    EXPECT_EQ(mgr.SetSetting("authlink", ""), 2) << "an empty value is still stored";
    EXPECT_EQ(mgr.SetSetting("AuthLink", "http://elsewhere"), -1);
    EXPECT_EQ(mgr.GetSetting("AUTHLINK"), "");
}

TEST(CloudMgrSettings, NullAndUnknownKeys) {
    CCloudMgr mgr;
    // A null key is refused and reads back as empty. A null value is stored, as an empty string.
    EXPECT_EQ(mgr.SetSetting(nullptr, "x"), -1);
    EXPECT_EQ(mgr.GetSetting(nullptr), "");
    EXPECT_EQ(mgr.GetSetting("SHOWSERVERFAILMESSAGE"), "");
    EXPECT_EQ(mgr.DebugLevel(), 0);
    EXPECT_EQ(mgr.SetSetting("k", nullptr), 1);
    EXPECT_EQ(mgr.GetSetting("K"), "");
}

TEST(CloudMgrSettings, DebugLevelReadsLeadingInteger) {
    const struct {
        const char* value;
        int level;
    } cases[] = {{"2", 2}, {" 3x", 3}, {"abc", 0}, {"-1", -1}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CCloudMgr mgr;
        mgr.SetSetting("DEBUG", c.value);
        EXPECT_EQ(mgr.DebugLevel(), c.level);
    }
}

TEST(CloudMgrSession, SignedInNeedsIdAndToken) {
    // An id of 0 counts as a user, and -1 means none. Both an id of 0 or more and a non-empty
    // token are needed.
    const struct {
        std::int32_t id;
        const char* token;
        bool signedIn;
    } cases[] = {
        {-1, "", false}, {-1, "tok", false}, {0, "", false}, {0, "tok", true}, {42, "tok", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " '" << c.token << "'");
        CCloudMgr mgr;
        UserInfo user;
        user.userId = c.id;
        user.userToken = c.token;
        user.name = "Zhang";
        mgr.SetSignedInUser(user);
        EXPECT_EQ(mgr.IsSignedIn(), c.signedIn);
    }
}

TEST(CloudMgrSession, FreshManagerKnowsNobody) {
    CCloudMgr mgr;
    EXPECT_FALSE(mgr.IsSignedIn());
    EXPECT_FALSE(mgr.HasCustomerInfo());
    EXPECT_EQ(mgr.GetUserId(), -1);
    EXPECT_EQ(mgr.GetUserName(), "");
    EXPECT_EQ(mgr.GetClientType(), "TolvaCloudArch");
    EXPECT_TRUE(mgr.IsLanguageSupported());
    EXPECT_EQ(mgr.GetCloudServerUrl(), "");
    EXPECT_FALSE(mgr.CurrentEndpoints().IsComplete());
}

// GetUserInfo returns true even with nobody signed in, but then leaves out untouched. Its result
// therefore does not tell whether a user was copied.
TEST(CloudMgrSession, GetUserInfoCopiesOnlyWhenSignedIn) {
    CCloudMgr mgr;
    UserInfo out;
    out.name = "untouched";
    EXPECT_TRUE(mgr.GetUserInfo(out));
    EXPECT_EQ(out.name, "untouched");

    UserInfo user;
    user.userId = 0;
    user.userToken = "t";
    user.name = "李";
    user.avatarFile = "/w/user.jpg";
    mgr.SetSignedInUser(user);
    EXPECT_TRUE(mgr.GetUserInfo(out));
    EXPECT_EQ(out.name, "李");
    EXPECT_EQ(out.avatarFile, "/w/user.jpg");

    // The name stays after the token is gone (signed out), but the record is no longer handed out.
    user.userToken.clear();
    // With the token cleared the user no longer counts as signed in, so after stays default while
    // GetUserName still reports the stored name.
    mgr.SetSignedInUser(user);
    UserInfo after;
    EXPECT_TRUE(mgr.GetUserInfo(after));
    EXPECT_EQ(after.avatarFile, "");
    EXPECT_EQ(mgr.GetUserName(), "李");
}

TEST(CloudMgrSession, CustomerNeedsIdAndToken) {
    CCloudMgr mgr;
    // The customer's id of 0 is accepted, but an empty token leaves HasCustomerInfo false.
    mgr.SetCustomer({0, "", "c"});
    EXPECT_FALSE(mgr.HasCustomerInfo());
    mgr.SetCustomer({0, "ct", "c"});
    EXPECT_TRUE(mgr.HasCustomerInfo());
}

TEST(CloudMgrSession, EndpointGettersReturnTheCurrentServer) {
    CCloudMgr mgr;
    ServerRecord server;
    server.info.code = "CN";
    // The nine endpoints in the order the getters below check them.
    server.endpoints = {"login",       "trade", "api",    "user", "cloud",
                        "profile?x=1", "yuntu", "global", "jz"};
    mgr.SetCurrentServer(server);
    EXPECT_TRUE(mgr.CurrentEndpoints().IsComplete());
    EXPECT_EQ(mgr.GetUserLoginUrl(), "login");
    EXPECT_EQ(mgr.GetApiServerUrl(), "api");
    EXPECT_EQ(mgr.GetUserServerUrl(), "user");
    EXPECT_EQ(mgr.GetCloudServerUrl(), "cloud");
    EXPECT_EQ(mgr.GetUserProfileUrl(), "profile?x=1");
    EXPECT_EQ(mgr.GetYuntuServerUrl(), "yuntu");
    EXPECT_EQ(mgr.GetGlobalServerUrl(), "global");
    EXPECT_EQ(mgr.GetJzUrl(), "jz");
    // An empty trade_url is enough to make the set incomplete.
    server.endpoints.trade_url.clear();
    mgr.SetCurrentServer(server);
    EXPECT_FALSE(mgr.CurrentEndpoints().IsComplete());
}

TEST(CloudItems, NewItemHasTheDefaults) {
    CCloudMgr mgr;
    // NewItem marks every id, counter, attribute and size as unset with -1.
    const auto item = mgr.NewItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isFolder);
    EXPECT_EQ(item->id, -1);
    EXPECT_EQ(item->refid, -1);
    EXPECT_EQ(item->parentId, -1);
    EXPECT_EQ(item->mcounter, -1);
    EXPECT_EQ(item->attribute, -1);
    EXPECT_EQ(item->size, -1);
    EXPECT_EQ(item->syncState, 0);
    EXPECT_TRUE(item->children.empty());
}

TEST(CloudItems, FreeItemsEmptiesTheListAndIgnoresNull) {
    CCloudMgr mgr;
    CloudItemList list;
    list.push_back(mgr.NewItem());
    // A null entry and an item that owns a child must both be handled, and the list must end
    // empty. FreeItem must also take null.
    list.push_back(nullptr);
    list.push_back(mgr.NewItem());
    list.back()->children.push_back(mgr.NewItem());
    mgr.FreeItems(list);
    EXPECT_TRUE(list.empty());
    mgr.FreeItem(nullptr);
}

}  // namespace
}  // namespace tolva
