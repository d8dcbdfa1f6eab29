// What the service keeps across restarts, and the demo data set.
#include <set>

#include "cloud_fixture.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

using PersistenceTest = CloudTest;

// Everything made before RestartService must still work afterwards: the session token, the folder
// listing, the file record, and a download by customer token.
TEST_F(PersistenceTest, DataSurvivesARestart) {
    const auto token = SignIn(kUser);
    const int folder = AddFolder(kUser, token, 0, "kept 保存");
    const auto content = RandomBytes(200000, 3);
    const auto file = AddFile(kUser, token, folder, "kept.dwg", content);
    // The customer token is taken before the restart, so the download afterwards shows that this
    // same token was kept, not that a new one can be issued.
    const auto ctoken = CToken();

    RestartService();

    // The token, the records, the content and the customer token are all still valid.
    const auto status = Post(Base("CN", "user") + "/api/v1/mobileLoginStatus",
                             {{"userId", std::to_string(kUser)}, {"userToken", token}});
    EXPECT_TRUE(status["status"].asBool());
    const auto listed =
        Post(Base("CN", "api") + "/file/list.do", {{"uid", std::to_string(kUser)},
                                                   {"userToken", token},
                                                   {"folderId", std::to_string(folder)},
                                                   {"page", "1"},
                                                   {"pageSize", "10"}});
    ASSERT_EQ(listed["rs"]["count"].asInt(), 1);
    // The whole JSON record is compared, so every field of the file, not only its name, must come
    // back unchanged.
    EXPECT_EQ(listed["rs"]["files"][0], file);
    auto client = Client();
    const auto got =
        client.Get(Base("CN", "cloud") + "/download.do?fileId=" + file["refid"].asString() +
                   "&ctoken=" + PercentEncode(ctoken));
    EXPECT_EQ(Md5(got->body), Md5(content));
}

// The seeded demo folders appear exactly once, and a restart, which seeds again, must not add
// copies of them.
TEST_F(PersistenceTest, DemoDataSetIsThereOnce) {
    const auto token = SignIn(kUser);
    const auto folders = Post(
        Base("CN", "api") + "/folder/list.do",
        {{"uid", std::to_string(kUser)}, {"userToken", token}, {"parentId", "0"}, {"sub", "true"}});
    std::set<std::string> names;
    for (const auto& f : folders["rs"]["subFolders"]) {
        names.insert(f["name"].asString());
    }
    for (const char* name : {"图纸", "2024 项目 A&B", "立面", "Pictures", "Documents"}) {
        // The set collapses duplicate names, so this only proves each name is present. The count
        // comparison after the restart is what catches duplicates.
        EXPECT_EQ(names.count(name), 1U) << name;
    }
    const auto count = folders["rs"]["count"].asInt();
    RestartService();  // seeding again adds nothing
    const auto again = Post(
        Base("CN", "api") + "/folder/list.do",
        {{"uid", std::to_string(kUser)}, {"userToken", token}, {"parentId", "0"}, {"sub", "true"}});
    EXPECT_EQ(again["rs"]["count"].asInt(), count);
    // The US account signs in on its own server.
    EXPECT_FALSE(SignIn(kUserUs, "US").empty());
}

}  // namespace
}  // namespace tolva::cloud::testing
