// The service reads requests as strictly as the real one would, so that a client fault shows
// here instead of in the field: escapes, where parameters travel, the multipart byte format.
#include "cloud_fixture.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

// Before each test the fixture signs in and adds plan.dwg to folder 0, so token_ and file_ are
// ready for the requests below.
class RequestFormTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        token_ = SignIn(kUser);
        file_ = AddFile(kUser, token_, 0, "plan.dwg", "content");
    }
    // The status and the envelope's code of a raw POST.
    std::pair<int, std::string> RawPost(const std::string& target, const std::string& body,
                                        const std::string& type) {
        auto client = Client();
        const auto res = client.Post(target, body, type);
        // A failed connection is reported as status 0 with an empty code.
        if (!res) {
            return {0, ""};
        }
        const auto json = Parse(res->body);
        // A body that is not JSON is returned whole in place of the code, so a failure message for
        // a 400 stays visible in the test output.
        return {res->status, json ? (*json)["code"].asString() : res->body};
    }
    std::string token_;
    Json::Value file_;
};

TEST_F(RequestFormTest, MalformedPercentEscapesAreRefused) {
    const std::string form = "uid=10001&userToken=" + token_ + "&folderId=0&page=1&pageSize=10";
    const auto list = Base("CN", "api") + "/file/list.do";
    const auto type = "application/x-www-form-urlencoded";
    // The plain form first must succeed with code "0", so that the 400s below can only come from
    // the appended bad escape.
    EXPECT_EQ(RawPost(list, form, type), std::make_pair(200, std::string("0")));
    // The cases are a lone %, a single hex digit, a non-hex digit, a % followed by another %, and
    // an escape cut off at the end. Each is tried once in the body and once in the address query.
    for (const std::string bad : {"%", "%4", "%G0", "%%41", "a%2"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RawPost(list, std::string(form).append("&x=").append(bad), type).first, 400);
        EXPECT_EQ(RawPost(std::string(list).append("?x=").append(bad), form, type).first, 400);
    }
    // A bad escape in the path itself is refused the same way.
    EXPECT_EQ(RawPost(list + "%zz", form, type).first, 400);
    // A "+" of a path is itself; of a form, a blank.
    EXPECT_EQ(RawPost(list, form + "&x=%41+%2B", type).first, 200);
}

TEST_F(RequestFormTest, ParametersAreReadOnlyWhereTheyTravel) {
    const std::string form = "uid=10001&userToken=" + token_ + "&folderId=0&page=1&pageSize=10";
    const auto list = Base("CN", "api") + "/file/list.do";
    const auto type = "application/x-www-form-urlencoded";
    // A form post's parameters in the address are not its parameters.
    EXPECT_EQ(RawPost(list + "?" + form, "", type).second, "1001");
    EXPECT_EQ(RawPost(list + "?" + form, "page=1", type).second, "1001");

    // The record request after an upload: all in the address, the name part of the body only
    // naming the file; a rename: all in the body.
    const std::string boundary = "----7EA030C0F0A0B3F0";
    const auto multipart = "multipart/form-data; boundary=" + boundary;
    const auto edit = Base("CN", "api") + "/file/edit.do";
    const auto fields = Pairs{{"descp", "d"},
                              {"fileId", file_["id"].asString()},
                              {"name", "renamed.dwg"},
                              {"uid", "10001"},
                              {"utoken", token_}};
    // Every field in the multipart body and none in the address is the rename shape, and it
    // succeeds.
    EXPECT_EQ(RawPost(edit, FieldsBody(boundary, fields), multipart).second, "0");
    // The body is the same complete set of fields, but once the address also carries a parameter
    // the answer is 1001.
    EXPECT_EQ(RawPost(edit + "?uid=10001", FieldsBody(boundary, fields), multipart).second, "1001");
    // The after-upload shape carries uid, fileId, utoken and name in the address, and its body
    // names the file "local.dwg". The getinfo check shows the stored name comes from the address
    // ("again.dwg").
    EXPECT_EQ(RawPost(edit + "?" +
                          Form({{"uid", "10001"},
                                {"fileId", file_["id"].asString()},
                                {"utoken", token_},
                                {"name", "again.dwg"}}),
                      UploadBody(boundary, "local.dwg", ""), multipart)
                  .second,
              "0");
    const auto info =
        Post(Base("CN", "api") + "/file/getinfo.do",
             {{"uid", "10001"}, {"utoken", token_}, {"fileId", file_["id"].asString()}});
    EXPECT_EQ(info["rs"]["name"].asString(), "again.dwg");
}

TEST_F(RequestFormTest, MultipartBodiesFollowTheByteFormatExactly) {
    const std::string b = "----7EA030C0F0A0B3F1";
    const auto type = "multipart/form-data; boundary=" + b;
    const auto edit = Base("CN", "api") + "/file/edit.do";
    // Each part is its delimiter line, a disposition, a content type, a blank line, then the value
    // followed by CRLF.
    const auto part = [&](const std::string& name, const std::string& value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\nContent-Type: multipart/form-data\r\n\r\n" + value + "\r\n";
    };
    const auto head =
        part("fileId", file_["id"].asString()) + part("uid", "10001") + part("utoken", token_);
    // The closing puts one more CRLF in front of the final delimiter.
    const auto closing = "\r\n--" + b + "--\r\n";
    // The last value carries the closing's extra line break; an earlier one keeps its own.
    const auto good = part("descp", "line\r\n") + head + part("name", "n.dwg") + closing;
    EXPECT_EQ(RawPost(edit, good, type), std::make_pair(200, std::string("0")));
    const auto info =
        Post(Base("CN", "api") + "/file/getinfo.do",
             {{"uid", "10001"}, {"utoken", token_}, {"fileId", file_["id"].asString()}});
    EXPECT_EQ(info["rs"]["name"].asString(), "n.dwg");
    EXPECT_EQ(info["rs"]["descp"].asString(), "line\r\n");

    // Except for "preamble", "bytes after the closing" and "no closing", each case keeps the valid
    // head and closing, so the one named defect is the only thing wrong. Every case must be
    // refused with 400 rather than partly read.
    const struct {
        const char* what;
        std::string body;
    } bad[] = {
        {"unterminated quote", "--" + b +
                                   "\r\nContent-Disposition: form-data; name=\"descp\r\n\r\nx\r\n" +
                                   head + closing},
        {"header line ended by a bare LF",
         "--" + b + "\r\nContent-Disposition: form-data; name=\"descp\"\nX: y\r\n\r\nx\r\n" + head +
             closing},
        {"last value without its line break", head + part("name", "n.dwg") + "--" + b + "--\r\n"},
        {"delimiter line with trailing bytes",
         "--" + b + " \r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nx\r\n" + head +
             closing},
        {"preamble", "hello\r\n" + head + closing},
        {"bytes after the closing", head + closing + "more"},
        {"no closing", head},
        {"part without a disposition",
         "--" + b + "\r\nContent-Type: text/plain\r\n\r\nx\r\n" + head + closing},
        {"disposition without a name",
         "--" + b + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n" + head + closing},
        {"disposition of another kind",
         "--" + b + "\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nx\r\n" + head +
             closing},
        {"header line without a colon",
         "--" + b + "\r\nContent-Disposition: form-data; name=\"x\"\r\nbroken\r\n\r\nx\r\n" + head +
             closing},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(RawPost(edit, c.body, type).first, 400) << c.what;
    }
}

}  // namespace
}  // namespace tolva::cloud::testing
