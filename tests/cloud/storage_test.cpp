// Folders, file records, names, paging and the quota.
#include <set>

#include "cloud_fixture.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

// The fixture signs in once per test and sends every call to the CN api base with the demo
// account's uid.
class StorageTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        token_ = SignIn(kUser);
    }
    Json::Value Api(const std::string& path, const Pairs& pairs) {
        return Post(Base("CN", "api") + path, pairs);
    }
    Json::Value Files(int folder, int page, int size) {
        return Api("/file/list.do", {{"uid", uid_},
                                     {"userToken", token_},
                                     {"folderId", std::to_string(folder)},
                                     {"page", std::to_string(page)},
                                     {"pageSize", std::to_string(size)}});
    }
    Json::Value Folders(int parent) {
        // sub is "false" here, while the persistence test lists with sub "true".
        return Api("/folder/list.do", {{"uid", uid_},
                                       {"userToken", token_},
                                       {"parentId", std::to_string(parent)},
                                       {"sub", "false"}});
    }
    Json::Value Rename(int fileId, const std::string& name, const std::string& descp) {
        const std::string boundary = "----7EA030B0E0709123";
        // Rename puts every field in the multipart body and none in the address, which is the
        // shape the edit endpoint accepts for a rename. Sending a parameter in the address as well
        // gets 1001.
        return PostRaw(Base("CN", "api") + "/file/edit.do",
                       FieldsBody(boundary, {{"descp", descp},
                                             {"fileId", std::to_string(fileId)},
                                             {"filedata", ""},
                                             {"name", name},
                                             {"uid", uid_},
                                             {"utoken", token_}}),
                       "multipart/form-data; boundary=" + boundary);
    }
    std::string token_;
    std::string uid_ = std::to_string(kUser);
};

TEST_F(StorageTest, FolderLifecycleAndRefusals) {
    // B is made inside A, so A is not empty until B is moved out.
    const int a = AddFolder(kUser, token_, 0, "A");
    const int b = AddFolder(kUser, token_, a, "B");
    const auto listed = Folders(a);
    ASSERT_EQ(listed["rs"]["count"].asInt(), 1);
    EXPECT_EQ(listed["rs"]["subFolders"][0]["name"].asString(), "B");
    EXPECT_EQ(listed["rs"]["subFolders"][0]["parentId"].asInt(), a);

    const auto code = [](const Json::Value& answer) { return answer["code"].asString(); };
    const auto newFolder = [&](const std::string& parent, const std::string& name,
                               const std::string& token) {
        return Api("/folder/new.do", {{"uid", uid_},
                                      {"userToken", token},
                                      {"parentId", parent},
                                      {"name", name},
                                      {"descp", ""}});
    };
    const auto move = [&](int folder, int to) {
        return Api("/folder/move.do", {{"uid", uid_},
                                       {"folderId", std::to_string(folder)},
                                       {"movetoId", std::to_string(to)}});
    };
    const auto remove = [&](int folder) {
        return Api("/folder/delete.do",
                   {{"uid", uid_}, {"folderId", std::to_string(folder)}, {"delete", "1"}});
    };
    // Codes seen: 1003 name taken, 1002 missing parent, 1011 a tab or empty name, 1001 bad token.
    EXPECT_EQ(code(newFolder(std::to_string(a), "B", token_)), "1003");     // name taken
    EXPECT_EQ(code(newFolder("999999", "C", token_)), "1002");              // no such parent
    EXPECT_EQ(code(newFolder(std::to_string(a), "a\tb", token_)), "1011");  // not a name
    EXPECT_EQ(code(newFolder(std::to_string(a), "", token_)), "1011");
    EXPECT_EQ(code(newFolder(std::to_string(a), "C", "bad-token")), "1001");
    // This account's records are on CN, so the same request sent to US is refused with 1009.
    EXPECT_EQ(code(Post(Base("US", "api") + "/folder/new.do",
                        {{"uid", uid_}, {"userToken", token_}, {"parentId", "0"}, {"name", "C"}})),
              "1009");                    // this account's records live on CN
    // Moving A into its own child B, or into A itself, would create a cycle, so both get 1012.
    EXPECT_EQ(code(move(a, b)), "1012");  // into its own sub-folder
    EXPECT_EQ(code(move(a, a)), "1012");
    // A still holds B, so deleting it is refused with 1004. After B moves to the root, A is empty,
    // the delete succeeds, and a second delete finds nothing (1002).
    EXPECT_EQ(code(remove(a)), "1004");  // not empty
    EXPECT_EQ(code(move(b, 0)), "0");
    EXPECT_EQ(Folders(a)["rs"]["count"].asInt(), 0);
    EXPECT_EQ(code(remove(a)), "0");
    EXPECT_EQ(code(remove(a)), "1002");
    // The one-folder query (no paging) answers the folder's own record.
    const auto info = Api("/file/list.do",
                          {{"uid", uid_}, {"userToken", token_}, {"folderId", std::to_string(b)}});
    EXPECT_EQ(info["rs"]["id"].asInt(), b);
    EXPECT_EQ(info["rs"]["parentId"].asInt(), 0);
    EXPECT_EQ(info["rs"]["name"].asString(), "B");
    // Only the length of modifytime is checked, which must be a fixed 19 characters.
    EXPECT_EQ(info["rs"]["modifytime"].asString().size(), 19U);
    // Without a live token, the forms without a token field are refused too.
    Post(Base("CN", "user") + "/api/v1/mobileLogout", {{"userId", uid_}, {"userToken", token_}});
    EXPECT_EQ(code(remove(b)), "1001");
}

TEST_F(StorageTest, EncodedNamesAreStoredAndListedIntact) {
    // The names hold characters that mean something in forms or JSON (&, =, +, %, quote,
    // backslash, slash), spaces and non-ASCII text. "a%26b.dwg" must come back literally, never
    // decoded into "a&b.dwg".
    const std::vector<std::string> names = {
        "A&B=C+D.dwg", "100% 完成 (final).dxf", "空 格.dwg", "引号\"与\\斜杠.dwg", "a%26b.dwg",
        "a/b.dwg",
    };
    const int folder = AddFolder(kUser, token_, 0, "项目 A&B=1+1");
    const auto root = Folders(0);
    bool found = false;
    for (const auto& f : root["rs"]["subFolders"]) {
        // The folder name mixes the same kind of characters and must be listed byte for byte.
        found = found || f["name"].asString() == "项目 A&B=1+1";
    }
    EXPECT_TRUE(found);
    for (const auto& name : names) {
        const auto file = AddFile(kUser, token_, folder, name, "content of " + name);
        EXPECT_EQ(file["name"].asString(), name);
        // A rename through the multipart form keeps the bytes as well.
        const auto renamed = Rename(file["id"].asInt(), "改 " + name, "说明 & 备注=1+1");
        EXPECT_EQ(renamed["rs"]["name"].asString(), "改 " + name);
        EXPECT_EQ(renamed["rs"]["descp"].asString(), "说明 & 备注=1+1");
    }
    // A page size of 100 covers all six files on one page.
    const auto listed = Files(folder, 1, 100);
    std::set<std::string> seen;
    for (const auto& f : listed["rs"]["files"]) {
        seen.insert(f["name"].asString());
    }
    for (const auto& name : names) {
        EXPECT_EQ(seen.count("改 " + name), 1U) << name;
    }
    // Non-ASCII text travels as \u escapes, as the real service sends it.
    auto client = Client();
    const auto raw = client.Post(Base("CN", "api") + "/folder/list.do",
                                 Form({{"uid", uid_}, {"userToken", token_}, {"parentId", "0"}}),
                                 "application/x-www-form-urlencoded");
    EXPECT_NE(raw->body.find("\\u9879\\u76ee"), std::string::npos);  // 项目
}

TEST_F(StorageTest, FilePagesAndRecords) {
    const int folder = AddFolder(kUser, token_, 0, "paging");
    // File i holds i bytes of 'x', so sizes run from 0 to 24 and each file can be told apart by
    // its size as well as its name.
    for (int i = 0; i < 25; ++i) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "f%02d.txt", i);
        AddFile(kUser, token_, folder, name, std::string(static_cast<std::size_t>(i), 'x'));
    }
    // With 25 files and pages of 10, pages 1 to 3 hold 10, 10 and 5 files, and page 4 holds none.
    // A page size of 10000 returns all 25 at once. total is always 25, whatever the page.
    const struct {
        int page;
        int size;
        int count;
        const char* first;
    } pages[] = {{1, 10, 10, "f00.txt"},
                 {2, 10, 10, "f10.txt"},
                 {3, 10, 5, "f20.txt"},
                 {4, 10, 0, ""},
                 {1, 10000, 25, "f00.txt"}};
    for (const auto& p : pages) {
        const auto answer = Files(folder, p.page, p.size);
        EXPECT_EQ(answer["rs"]["count"].asInt(), p.count) << p.page;
        EXPECT_EQ(answer["rs"]["files"].size(), static_cast<unsigned>(p.count));
        EXPECT_EQ(answer["rs"]["total"].asInt(), 25);
        if (p.count > 0) {
            EXPECT_EQ(answer["rs"]["files"][0]["name"].asString(), p.first);
        }
    }
    // Page 0 is refused with 1006, so pages count from 1.
    EXPECT_EQ(Files(folder, 0, 10)["code"].asString(), "1006");
    const auto entry = Files(folder, 2, 1)["rs"]["files"][0];  // f01.txt, 1 byte
    // The record must carry all 11 keys, even those this test does not check.
    for (const char* key : {"name", "id", "type", "size", "descp", "modifytime", "parentId",
                            "refid", "fileMD5", "mcounter", "attribute"}) {
        EXPECT_TRUE(entry.isMember(key)) << key;
    }
    EXPECT_EQ(entry["size"].asInt64(), 1);
    EXPECT_EQ(entry["type"].asString(), "txt");
    EXPECT_EQ(entry["fileMD5"].asString(), Md5("x"));
    // A file stored once has an mcounter of 1.
    EXPECT_EQ(entry["mcounter"].asInt(), 1);
    // size must be a JSON integer, not a string or a float.
    EXPECT_TRUE(entry["size"].isIntegral());

    const auto info = Api("/file/getinfo.do",
                          {{"uid", uid_}, {"utoken", token_}, {"fileId", entry["id"].asString()}});
    // getinfo must answer exactly the same record as the listing.
    EXPECT_EQ(info["rs"], entry);
    const auto code = [](const Json::Value& answer) { return answer["code"].asString(); };
    const int other = AddFolder(kUser, token_, 0, "other");
    // The folder "other" already holds a file named f01.txt, so moving the entry there is refused
    // as a taken name (1003). Folder 424242 does not exist (1002), and the root accepts the move,
    // leaving 24 files in the paging folder.
    AddFile(kUser, token_, other, "f01.txt", "clash");
    const auto moveTo = [&](int to) {
        return Api(
            "/file/move.do",
            {{"uid", uid_}, {"fileId", entry["id"].asString()}, {"movetoId", std::to_string(to)}});
    };
    EXPECT_EQ(code(moveTo(other)), "1003");
    EXPECT_EQ(code(moveTo(424242)), "1002");
    EXPECT_EQ(code(moveTo(0)), "0");
    EXPECT_EQ(Files(folder, 1, 100)["rs"]["total"].asInt(), 24);
    const auto remove = [&] {
        return Api("/file/delete.do",
                   {{"uid", uid_}, {"fileId", entry["id"].asString()}, {"delete", "1"}});
    };
    // A second delete and a later getinfo both get 1002, so the record is gone, not just hidden
    // from listings.
    EXPECT_EQ(code(remove()), "0");
    EXPECT_EQ(code(remove()), "1002");
    EXPECT_EQ(code(Api("/file/getinfo.do",
                       {{"uid", uid_}, {"utoken", token_}, {"fileId", entry["id"].asString()}})),
              "1002");
}

TEST_F(StorageTest, QuotaIsCountedAndEnforced) {
    const auto capacity = [&] {
        return Api("/folder/capacity.do", {{"uid", uid_}, {"userToken", token_}})["rs"];
    };
    // used counts stored bytes, so a 1000-byte file raises it by exactly 1000.
    const auto before = capacity()["used"].asInt64();
    const auto file = AddFile(kUser, token_, 0, "q.bin", std::string(1000, 'q'));
    EXPECT_EQ(capacity()["used"].asInt64(), before + 1000);
    // The quota is set to before + 1500. Since 1000 is already used, exactly 500 bytes remain
    // free.
    Control("quota", R"({"userId": 10001, "quota": )" + std::to_string(before + 1500) + "}");
    EXPECT_EQ(capacity()["total"].asInt64(), before + 1500);
    const auto detect = [&](const std::string& size, const std::string& fileId) {
        Pairs form = {{"uid", uid_},
                      {"utoken", token_},
                      {"fileSize", size},
                      {"clientType", "TolvaCloudArch"},
                      {"privateType", "0"}};
        if (!fileId.empty()) {
            form.emplace_back("fileId", fileId);
        }
        return Api("/file/detectUpload.do", form)["code"].asString();
    };
    // 500 fits exactly and 501 is refused with 1005. Given q.bin's fileId, its 1000 bytes count as
    // freed, so 1500 fits and 1501 does not. A negative size is refused with 1006.
    EXPECT_EQ(detect("500", ""), "0");
    EXPECT_EQ(detect("501", ""), "1005");
    EXPECT_EQ(detect("1500", file["id"].asString()), "0");  // replacing q.bin frees its 1000
    EXPECT_EQ(detect("1501", file["id"].asString()), "1005");
    EXPECT_EQ(detect("-1", ""), "1006");
}

}  // namespace
}  // namespace tolva::cloud::testing
