// Uploads, downloads, content versions, thumbnails and share links.
#include <filesystem>

#include "cloud_fixture.h"
#include "service/png.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

// Signs kUser in once per test and keeps the user token and ctoken; Upload and Get send the ctoken
// to the "cloud" server, and Edit sends the user token to the "api" server.
class TransferTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        token_ = SignIn(kUser);
        ctoken_ = CToken();
    }
    // fileId 0 uploads new content; passing an existing content id uploads a replacement for it,
    // as the counter test does.
    Json::Value Upload(const std::string& name, const std::string& content, int fileId = 0) {
        // The uploaded bytes must not contain the full delimiter built from this boundary.
        const std::string boundary = "----7EA030C0F0A0B3E8";
        return PostRaw(Base("CN", "cloud") + "/upload.do?" +
                           Form({{"uid", std::to_string(kUser)},
                                 {"fileId", std::to_string(fileId)},
                                 {"ctoken", ctoken_},
                                 {"clientType", "TolvaCloudArch"}}),
                       UploadBody(boundary, name, content),
                       "multipart/form-data; boundary=" + boundary);
    }
    // The record request that ends the upload of an existing file.
    Json::Value Edit(const Json::Value& file) {
        // The record request carries an empty file part; name and description are sent back from
        // the given file record unchanged.
        const std::string boundary = "----7EA030C0F0A0B3E9";
        // The file record's id goes in fileId here, not its refid.
        return PostRaw(Base("CN", "api") + "/file/edit.do?" +
                           Form({{"uid", std::to_string(kUser)},
                                 {"fileId", file["id"].asString()},
                                 {"utoken", token_},
                                 {"name", file["name"].asString()},
                                 {"descp", file["descp"].asString()},
                                 {"checkref", "true"},
                                 {"clientType", "TolvaCloudArch"}}),
                       UploadBody(boundary, file["name"].asString(), ""),
                       "multipart/form-data; boundary=" + boundary);
    }
    // The ctoken goes into the query string, so it is percent-encoded there.
    httplib::Result Get(const std::string& what, int refid, const httplib::Headers& headers = {}) {
        auto client = Client();
        return client.Get(Base("CN", "cloud") + "/" + what + "?fileId=" + std::to_string(refid) +
                              "&ctoken=" + PercentEncode(ctoken_),
                          headers);
    }
    std::string token_;
    std::string ctoken_;
};

TEST_F(TransferTest, UploadThenDownloadGivesTheSameBytes) {
    // Bytes that nearly make a multipart delimiter must not confuse the reader.
    std::string content = RandomBytes(3 * 1024 * 1024 + 17, 7);
    // The inserted text is the multipart delimiter ("--" plus the boundary) missing its last
    // character, followed by "--", so a reader that matched only a prefix would end the part
    // early.
    content.insert(1000, "\r\n------7EA030C0F0A0B3E\r\n--\r\n");
    const auto uploaded = Upload("model.dwg", content);
    ASSERT_EQ(uploaded["code"].asString(), "0");
    const auto& rs = uploaded["rs"];
    // The expected size is that of the content after the insertion.
    EXPECT_EQ(rs["fileSize"].asInt64(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(rs["fileMD5"].asString(), Md5(content));
    EXPECT_EQ(rs["fileName"].asString(), "model.dwg");
    // The type is the name's extension.
    EXPECT_EQ(rs["fileType"].asString(), "dwg");
    // Only presence is checked here; the share test passes these values on.
    for (const char* key : {"fileId", "versionalias", "thumbkey", "fileVersion", "descp"}) {
        EXPECT_TRUE(rs.isMember(key)) << key;
    }
    const auto got = Get("download.do", rs["fileId"].asInt());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Length"), std::to_string(content.size()));
    // A plain == keeps a failure from printing both 3 MB strings.
    EXPECT_TRUE(got->body == content);
    EXPECT_EQ(Md5(got->body), Md5(content));

    // The range is inclusive, so 100-199 is 100 bytes, matching substr(100, 100), and comes back
    // as 206 partial content.
    const auto part = Get("download.do", rs["fileId"].asInt(), {{"Range", "bytes=100-199"}});
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, content.substr(100, 100));

    // Recording it as a file keeps size, digest and content id.
    const auto file = AddFile(kUser, token_, 0, "empty.dwg", "");
    // Empty content still makes a record, with size 0 and the digest of the empty string.
    EXPECT_EQ(file["size"].asInt64(), 0);
    EXPECT_EQ(file["fileMD5"].asString(), Md5(""));
    EXPECT_EQ(Get("download.do", file["refid"].asInt())->body, "");
}

TEST_F(TransferTest, UploadAndRecordRefusals) {
    const std::string boundary = "----7EA030C0F0A0B3EB";
    const auto type = "multipart/form-data; boundary=" + boundary;
    const auto upload = [&](const std::string& server, const std::string& uid,
                            const std::string& ctoken, const std::string& body) {
        return PostRaw(Base(server, "cloud") + "/upload.do?" +
                           Form({{"uid", uid},
                                 {"fileId", "0"},
                                 {"ctoken", ctoken},
                                 {"clientType", "TolvaCloudArch"}}),
                       body, type)["code"]
            .asString();
    };
    const auto body = UploadBody(boundary, "a.dwg", "abc");
    // An unknown ctoken on the right server.
    EXPECT_EQ(upload("CN", "10001", "wrong@1", body), "1010");
    // A valid CN ctoken sent to the US server gives the same code as the "file of another server"
    // case in UnknownContentGivesAnErrorDocument.
    EXPECT_EQ(upload("US", "10001", ctoken_, body), "1009");
    // A body with a form field but no file part.
    EXPECT_EQ(upload("CN", "10001", ctoken_, FieldsBody(boundary, {{"name", "a.dwg"}})), "1006");

    const auto theirs = Upload("theirs.dwg", "abc");  // uploaded for this user
    // Occupies this name in folder 0 so a later record under it is refused.
    AddFile(kUser, token_, 0, "taken.dwg", "x");
    // The quota is zeroed before every record call, so the first three refusals show those checks
    // come before the quota check; only the last call passes them and meets the quota.
    Control("quota", R"({"userId": 10001, "quota": 0})");
    const auto record = [&](const std::string& uid, const std::string& token, int refid,
                            const std::string& name) {
        return PostRaw(Base("CN", "api") + "/file/new.do?" +
                           Form({{"uid", uid},
                                 {"refid", std::to_string(refid)},
                                 {"utoken", token},
                                 {"parentId", "0"},
                                 {"descp", ""},
                                 {"clientType", "TolvaCloudArch"}}),
                       UploadBody(boundary, name, ""), type)["code"]
            .asString();
    };
    const int refid = theirs["rs"]["fileId"].asInt();
    EXPECT_EQ(record("10001", "bad", refid, "n.dwg"), "1001");
    // A content id that does not exist.
    EXPECT_EQ(record("10001", token_, 999999, "n.dwg"), "1002");
    EXPECT_EQ(record("10001", token_, refid, "taken.dwg"), "1003");
    EXPECT_EQ(record("10001", token_, refid, "n.dwg"), "1005");
    const auto usToken = SignIn(kUserUs, "US");
    // A US user naming the CN user's content gets the same code as a missing content id.
    EXPECT_EQ(PostRaw(Base("US", "api") + "/file/new.do?" +
                          Form({{"uid", "10002"},
                                {"refid", std::to_string(refid)},
                                {"utoken", usToken},
                                {"parentId", "0"}}),
                      UploadBody(boundary, "n.dwg", ""), type)["code"]
                  .asString(),
              "1002");  // another user's content
}

TEST_F(TransferTest, EveryContentChangeRaisesTheCounter) {
    auto file = AddFile(kUser, token_, 0, "plan.dwg", "version 1");
    // A new file starts at counter 1, so the loop's version number is the expected counter.
    EXPECT_EQ(file["mcounter"].asInt(), 1);
    for (int version = 2; version <= 4; ++version) {
        const auto content = "version " + std::to_string(version);
        const int oldRef = file["refid"].asInt();
        // Uploading with the old content id replaces it; the following Edit records the new
        // content on the file.
        ASSERT_EQ(Upload("plan.dwg", content, oldRef)["code"].asString(), "0");
        const auto edited = Edit(file);
        ASSERT_EQ(edited["code"].asString(), "0");
        EXPECT_EQ(edited["rs"]["mcounter"].asInt(), version);
        EXPECT_EQ(edited["rs"]["fileMD5"].asString(), Md5(content));
        EXPECT_EQ(edited["rs"]["size"].asInt64(), static_cast<std::int64_t>(content.size()));
        // Every replacement gets a new content id.
        EXPECT_NE(edited["rs"]["refid"].asInt(), oldRef);
        EXPECT_EQ(Get("download.do", edited["rs"]["refid"].asInt())->body, content);
        // The replaced content is gone.
        EXPECT_EQ(Parse(Get("download.do", oldRef)->body).value()["code"].asString(), "1002");
        // The next round edits the updated record, so it uploads against the newest content id.
        file = edited["rs"];
    }
    // A record request without a new content, and a rename, change no content.
    EXPECT_EQ(Edit(file)["rs"]["mcounter"].asInt(), 4);
    // Uploading for a content that is not this user's is refused.
    EXPECT_EQ(Upload("x.dwg", "x", 999999)["code"].asString(), "1002");
}

TEST_F(TransferTest, IdenticalContentsShareStorage) {
    // Counts the stored files under dataDir/content, including those in subfolders.
    const auto count = [&] {
        std::size_t n = 0;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(options_.dataDir / "content")) {
            n += entry.is_regular_file() ? 1 : 0;
        }
        return n;
    };
    // Taken as a baseline because content may already be stored before this test adds any.
    const auto before = count();
    const auto a = AddFile(kUser, token_, 0, "one.bin", "same bytes");
    const auto b = AddFile(kUser, token_, 0, "two.bin", "same bytes");
    EXPECT_NE(a["refid"].asInt(), b["refid"].asInt());
    // Two records with their own content ids but identical bytes add only one stored file.
    EXPECT_EQ(count(), before + 1);
    // Deleting one file keeps the bytes the other one needs.
    Post(Base("CN", "api") + "/file/delete.do",
         {{"uid", std::to_string(kUser)}, {"fileId", a["id"].asString()}, {"delete", "1"}});
    EXPECT_EQ(Get("download.do", b["refid"].asInt())->body, "same bytes");
    Post(Base("CN", "api") + "/file/delete.do",
         {{"uid", std::to_string(kUser)}, {"fileId", b["id"].asString()}, {"delete", "1"}});
    // Deleting the last file that uses the bytes removes the stored file.
    EXPECT_EQ(count(), before);
}

TEST_F(TransferTest, UnknownContentGivesAnErrorDocument) {
    const struct {
        const char* what;
        std::string path;
        const char* code;
    } cases[] = {
        {"unknown content", "download.do?fileId=987654&ctoken=" + PercentEncode(ctoken_), "1002"},
        {"no customer", "download.do?fileId=1&ctoken=nobody@1", "1010"},
        {"thumbnail of unknown content",
         "getthumb.do?fileId=987654&ctoken=" + PercentEncode(ctoken_), "1002"},
        {"file of another server", "download.do?fileId=1&ctoken=" + PercentEncode(ctoken_), "1009"},
    };
    for (const auto& c : cases) {
        auto client = Client();
        // Only the last case goes to the US server, with a CN ctoken.
        const auto server = std::string(c.what) == "file of another server" ? "US" : "CN";
        const auto res = client.Get(Base(server, "cloud") + "/" + c.path);
        ASSERT_TRUE(res) << c.what;
        // Refusals come as HTTP 200 with a JSON body that starts with a code field.
        EXPECT_EQ(res->status, 200) << c.what;
        EXPECT_EQ(res->body.rfind("{\"code\":", 0), 0U) << c.what << ": " << res->body;
        EXPECT_EQ(Parse(res->body).value()["code"].asString(), c.code) << c.what;
    }
}

TEST_F(TransferTest, ThumbnailsArePngsOfTheRightKind) {
    Image picture = MakeDemoPicture(400, 200, 5);
    const auto png = AddFile(kUser, token_, 0, "wide.png", EncodePng(picture));
    const auto bmp = AddFile(kUser, token_, 0, "wide.bmp", EncodeBmp(picture));
    const auto dwg = AddFile(kUser, token_, 0, "plan.dwg", "AC1027 not really a drawing");
    // Neither the drawing text nor the JPEG header followed by text is an image the service
    // decodes.
    const auto jpg = AddFile(kUser, token_, 0, "photo.jpg", "\xFF\xD8\xFF not decoded");
    std::map<std::string, Image> thumbs;
    for (const auto& [name, file] : std::map<std::string, Json::Value>{
             {"png", png}, {"bmp", bmp}, {"dwg", dwg}, {"jpg", jpg}}) {
        const auto res = Get("getthumb.do", file["refid"].asInt());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        auto image = DecodePng(res->body);
        ASSERT_TRUE(image) << name;
        thumbs[name] = *image;
    }
    // Pictures are scaled copies (proportions kept); the others are placeholders.
    EXPECT_EQ(thumbs["png"].width, 128);
    // The 400 × 200 picture keeps its 2:1 ratio at width 128, which gives height 64.
    EXPECT_EQ(thumbs["png"].height, 64);
    // PNG and BMP of the same picture give the same thumbnail pixels.
    EXPECT_EQ(thumbs["png"].rgba, thumbs["bmp"].rgba);
    // The two placeholders differ by file kind.
    EXPECT_NE(thumbs["dwg"].rgba, thumbs["jpg"].rgba);
    // A cached thumbnail is the same picture.
    EXPECT_EQ(DecodePng(Get("getthumb.do", png["refid"].asInt())->body)->rgba, thumbs["png"].rgba);
}

TEST_F(TransferTest, ShareLinkServesTheContent) {
    const auto uploaded = Upload("shared.dwg", "drawing to share");
    const auto& rs = uploaded["rs"];
    const std::string boundary = "----7EA030C0F0A0B3EA";
    const auto shared = PostRaw(Base("CN", "api") + "/share/easyShare?" +
                                    Form({{"versionalias", rs["versionalias"].asString()},
                                          {"thumbkey", rs["thumbkey"].asString()},
                                          {"refid", rs["fileId"].asString()},
                                          {"fileSize", rs["fileSize"].asString()},
                                          {"fileVersion", rs["fileVersion"].asString()},
                                          {"fileType", rs["fileType"].asString()},
                                          {"fileMD5", rs["fileMD5"].asString()},
                                          {"descp", ""},
                                          {"parentId", "0"},
                                          {"uid", "2"},
                                          {"name", "共享图纸"},
                                          {"clientType", "TolvaCloudArch"}}),
                                UploadBody(boundary, "shared.dwg", ""),
                                "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(shared["code"].asString(), "0");
    EXPECT_EQ(shared["rs"]["duetime"].asString().size(), 19U);
    EXPECT_FALSE(shared["rs"]["validity"].asString().empty());
    const auto url = shared["rs"]["url"].asString();
    // The share link is plain http on the fixture's port.
    const auto base = "http://127.0.0.1:" + std::to_string(Port());
    ASSERT_EQ(url.rfind(base, 0), 0U);
    auto client = Client();
    // The path after the base plus "/download" serves the shared bytes.
    EXPECT_EQ(client.Get(url.substr(base.size()) + "/download")->body, "drawing to share");
    // An unknown share gets HTTP 404, not an error document with status 200.
    EXPECT_EQ(client.Get("/s/nonexistent")->status, 404);
}

}  // namespace
}  // namespace tolva::cloud::testing
