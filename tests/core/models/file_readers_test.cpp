/*
 * Checks the readers that fill cloud file models from service answers: single files and folders,
 * file and folder listings, quota, upload results and share links. Each reader first checks the
 * "code" envelope, then reads "rs" as an object or as string text holding the object. Fields are
 * written in order, so a malformed value stops the reader with earlier fields already set.
 * Listings append to the given list, sized by the answer's count. The final test runs every reader
 * through the same failing envelopes and payload texts.
 */
#include "models/file_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <json/writer.h>

namespace tolva {
namespace {

// The payload as the JSON text of a string, as some answers send "rs".
std::string Quoted(const std::string& json) {
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    return Json::writeString(writer, Json::Value(json));
}

// Wraps a payload in a successful envelope whose code is "0".
std::string Answer(const std::string& rs) {
    return R"({"code":"0","msg":"","rs":)" + rs + "}";
}

// A name that breaks naive escaping and any code-page round trip.
constexpr const char* kNameJson = R"("a\"b\\c 图纸\u4e2d.dwg")";
// The same name as kNameJson after JSON unescaping.
constexpr const char* kName = "a\"b\\c 图纸中.dwg";

// A size of 5000000000 exceeds 32 bits, so the size field must hold 64-bit values.
const std::string kFileJson = std::string(R"({"id":12,"refid":34,"name":)") + kNameJson +
                              R"(,"type":"dwg","descp":"一层","modifytime":"2018-05-01 10:20:30",)"
                              R"("version":"3","parentId":5,"size":5000000000,"fileMD5":"0cc1",)"
                              R"("mcounter":7,"attribute":0})";

TEST(FileReaders, FileInfoFromObjectOrText) {
    // The record arrives both as an object and as string text, and both must yield the same
    // fields, including the escaped name.
    for (const std::string& rs : {kFileJson, Quoted(kFileJson)}) {
        CloudFileInfo file;
        ServiceError error{99, "stale"};
        ASSERT_TRUE(ReadFileInfo(Answer(rs), file, &error)) << rs;
        // Success rewrites the stale code to 0.
        EXPECT_EQ(error.code, 0);
        EXPECT_FALSE(file.isFolder);
        EXPECT_EQ(file.id, 12);
        EXPECT_EQ(file.refid, 34);
        EXPECT_EQ(file.name, kName);
        EXPECT_EQ(file.type, "dwg");
        EXPECT_EQ(file.descp, "一层");
        EXPECT_EQ(file.modifytime, "2018-05-01 10:20:30");
        EXPECT_EQ(file.version, "3");
        EXPECT_EQ(file.parentId, 5);
        EXPECT_EQ(file.size, 5000000000);
        EXPECT_EQ(file.fileMD5, "0cc1");
        EXPECT_EQ(file.mcounter, 7);
        EXPECT_EQ(file.attribute, 0);
    }
}

TEST(FileReaders, AbsentKeysKeepFieldsAndMalformedValuesStopTheReader) {
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        const char* expectName;   // name is read before size
        std::int64_t expectSize;  // size is read before fileMD5
        const char* expectMd5;
    };
    // Absent keys keep the target's values. A wrong-typed value stops the reader with -1 and keeps
    // whatever was read before it: "size as text" keeps the new name but never reaches fileMD5,
    // and "id beyond 32 bits" fails on id before the name is read. An "rs" text that is not JSON
    // counts as no payload and succeeds with nothing changed, while text holding an array is
    // refused.
    const std::vector<Case> cases = {
        {"only a name", Answer(R"({"name":"新.dwg"})"), true, "新.dwg", 9, "old"},
        {"no rs", R"({"code":"0"})", true, "old.dwg", 9, "old"},
        {"rs is an empty text", Answer(R"("")"), true, "old.dwg", 9, "old"},
        {"size as text", Answer(R"({"name":"新.dwg","size":"10","fileMD5":"x"})"), false, "新.dwg",
         9, "old"},
        {"size beyond 64 bits", Answer(R"({"size":1e19})"), false, "old.dwg", 9, "old"},
        {"id beyond 32 bits", Answer(R"({"id":2147483648,"name":"x"})"), false, "old.dwg", 9,
         "old"},
        {"name as object", Answer(R"({"name":{"zh":"x"}})"), false, "old.dwg", 9, "old"},
        {"rs as array", Answer(R"([{"name":"x"}])"), false, "old.dwg", 9, "old"},
        {"rs text holding an array", Answer(R"("[1]")"), false, "old.dwg", 9, "old"},
        {"rs as number", Answer("5"), false, "old.dwg", 9, "old"},
        {"rs text that is no JSON", Answer(R"("<html>busy</html>")"), true, "old.dwg", 9, "old"},
    };
    for (const auto& c : cases) {
        CloudFileInfo file;
        file.name = "old.dwg";
        file.size = 9;
        file.fileMD5 = "old";
        file.id = 1;
        ServiceError error;
        EXPECT_EQ(ReadFileInfo(c.answer, file, &error), c.ok) << c.name;
        EXPECT_EQ(error.code, c.ok ? 0 : -1) << c.name;
        EXPECT_EQ(error.message, c.ok ? "" : "error formatting") << c.name;
        EXPECT_EQ(file.name, c.expectName) << c.name;
        EXPECT_EQ(file.size, c.expectSize) << c.name;
        EXPECT_EQ(file.fileMD5, c.expectMd5) << c.name;
        // id stays 1 in every case, even when the answer's id is out of range.
        EXPECT_EQ(file.id, 1) << c.name;
    }
}

TEST(FileReaders, ListsAppendCountRecords) {
    const std::string two = R"([{"name":"a","id":1,"size":10},{"name":"b","id":2}])";
    struct Case {
        const char* name;
        std::string rs;
        bool ok;
        std::vector<std::string> names;  // of the appended records
    };
    // Records are appended as "count" says: count 3 over two entries adds a third default record
    // with an empty name, count 1 reads only the first entry, and a missing count adds none. A
    // text count or an object for "files" appends nothing, while a bad second entry keeps the
    // first record already appended.
    const std::vector<Case> cases = {
        {"count matches", R"({"count":2,"files":)" + two + "}", true, {"a", "b"}},
        {"count beyond the array", R"({"count":3,"files":)" + two + "}", true, {"a", "b", ""}},
        {"entries beyond count", R"({"count":1,"files":)" + two + "}", true, {"a"}},
        {"count 0", R"({"count":0,"files":)" + two + "}", true, {}},
        {"no count", R"({"files":)" + two + "}", true, {}},
        {"count without files", R"({"count":2})", true, {}},
        {"as text", Quoted(R"({"count":2,"files":)" + two + "}"), true, {"a", "b"}},
        {"count as text", R"({"count":"2","files":)" + two + "}", false, {}},
        {"files as object", R"({"count":1,"files":{"name":"a"}})", false, {}},
        {"malformed second entry",
         R"({"count":2,"files":[{"name":"a"},{"size":"1"}]})",
         false,
         {"a"}},
    };
    for (const auto& c : cases) {
        CloudItemList list;
        // The existing entry shows that the reader appends instead of replacing the list.
        list.push_back(std::make_unique<CloudFileInfo>());
        list.back()->name = "kept";
        ServiceError error;
        EXPECT_EQ(ReadFileList(Answer(c.rs), list, &error), c.ok) << c.name;
        EXPECT_EQ(error.code, c.ok ? 0 : -1) << c.name;
        ASSERT_EQ(list.size(), c.names.size() + 1) << c.name;
        EXPECT_EQ(list[0]->name, "kept") << c.name;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(list[i + 1]->name, c.names[i]) << c.name << " #" << i;
        }
    }
}

TEST(FileReaders, HugeCountIsBounded) {
    CloudItemList list;
    // A count far beyond the array is capped: the two entries plus kListCountSlack default records
    // are appended, not a hundred million.
    ASSERT_TRUE(ReadFileList(Answer(R"({"count":100000000,"files":[{"id":1},{"id":2}]})"), list));
    ASSERT_EQ(list.size(), 2 + kListCountSlack);
    EXPECT_EQ(list[1]->id, 2);
    // The padding records keep the default id of -1.
    EXPECT_EQ(list.back()->id, -1);
}

TEST(FileReaders, FileAndFolderListingsReadTheirEntries) {
    CloudItemList files;
    // Listing entries give the same fields as the single-file reader, except version.
    ASSERT_TRUE(
        ReadFileList(Answer(std::string(R"({"count":1,"files":[)") + kFileJson + "]}"), files));
    ASSERT_EQ(files.size(), 1U);
    const CloudFileInfo& file = *files[0];
    EXPECT_FALSE(file.isFolder);
    EXPECT_EQ(file.name, kName);
    EXPECT_EQ(file.id, 12);
    EXPECT_EQ(file.type, "dwg");
    EXPECT_EQ(file.size, 5000000000);
    EXPECT_EQ(file.descp, "一层");
    EXPECT_EQ(file.modifytime, "2018-05-01 10:20:30");
    EXPECT_EQ(file.parentId, 5);
    EXPECT_EQ(file.refid, 34);
    EXPECT_EQ(file.fileMD5, "0cc1");
    EXPECT_EQ(file.mcounter, 7);
    EXPECT_EQ(file.attribute, 0);
    EXPECT_EQ(file.version, "") << "listings carry no version";

    CloudItemList folders;
    // Folder listings read "subFolders", mark each entry as a folder and ignore any size in it,
    // which leaves -1.
    ASSERT_TRUE(ReadFolderList(Answer(R"({"count":2,"subFolders":[{"name":"图纸","id":3,)"
                                      R"("descp":"d","parentId":1,"size":5},{"id":4}]})"),
                               folders));
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_TRUE(folders[0]->isFolder);
    EXPECT_TRUE(folders[1]->isFolder);
    EXPECT_EQ(folders[0]->name, "图纸");
    EXPECT_EQ(folders[0]->id, 3);
    EXPECT_EQ(folders[0]->descp, "d");
    EXPECT_EQ(folders[0]->parentId, 1);
    EXPECT_EQ(folders[0]->size, -1) << "folder entries carry no size";
    EXPECT_EQ(folders[1]->id, 4);

    CloudItemList wrongKey;
    // A folder listing ignores "files", so it succeeds with nothing appended.
    ASSERT_TRUE(ReadFolderList(Answer(R"({"count":1,"files":[{"id":1}]})"), wrongKey));
    EXPECT_TRUE(wrongKey.empty());
}

TEST(FileReaders, SmallRecords) {
    CloudFileInfo folder;
    folder.size = 3;
    // The folder reader does not read size, so the preset 3 survives the answer's 1.
    ASSERT_TRUE(ReadFolderInfo(Answer(R"({"id":8,"parentId":2,"name":"新建文件夹","descp":"x",)"
                                      R"("modifytime":"2018-01-01","size":1})"),
                               folder));
    EXPECT_EQ(folder.id, 8);
    EXPECT_EQ(folder.parentId, 2);
    EXPECT_EQ(folder.name, "新建文件夹");
    EXPECT_EQ(folder.descp, "x");
    EXPECT_EQ(folder.modifytime, "2018-01-01");
    EXPECT_EQ(folder.size, 3) << "a folder answer has no size";

    QuotaInfo quota;
    // Both quota values exceed 32 bits.
    ASSERT_TRUE(ReadQuota(Answer(R"({"used":1073741824,"total":10737418240})"), quota));
    EXPECT_EQ(quota.used, 1073741824);
    EXPECT_EQ(quota.total, 10737418240);
    ServiceError error;
    // used is read and kept before total fails as text.
    EXPECT_FALSE(ReadQuota(Answer(R"({"used":5,"total":"big"})"), quota, &error));
    EXPECT_EQ(quota.used, 5) << "fields read before the failure stay";
    EXPECT_EQ(quota.total, 10737418240);
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.message, "") << "the quota reader reports no message";

    UploadedFileInfo uploaded;
    // The upload result comes as string text, and every field is read from it.
    ASSERT_TRUE(ReadUploadedFile(
        Answer(Quoted(R"({"fileId":77,"fileName":"a.dwg","versionalias":"v1","fileVersion":"2",)"
                      R"("thumbkey":"tk","fileType":"dwg","fileSize":123,"fileMD5":"ff",)"
                      R"("descp":"说明"})")),
        uploaded));
    EXPECT_EQ(uploaded.fileId, 77);
    EXPECT_EQ(uploaded.fileSize, 123);
    EXPECT_EQ(uploaded.fileName, "a.dwg");
    EXPECT_EQ(uploaded.versionalias, "v1");
    EXPECT_EQ(uploaded.thumbkey, "tk");
    EXPECT_EQ(uploaded.fileVersion, "2");
    EXPECT_EQ(uploaded.fileType, "dwg");
    EXPECT_EQ(uploaded.fileMD5, "ff");
    EXPECT_EQ(uploaded.descp, "说明");

    ShareInfo share;
    ASSERT_TRUE(ReadShareInfo(
        Answer(R"({"url":"https://s/x?a=1&b=2","validity":7,"duetime":"2018-06-01"})"), share));
    EXPECT_EQ(share.url, "https://s/x?a=1&b=2");
    EXPECT_EQ(share.validity, "7") << "numbers are kept in their decimal form";
    EXPECT_EQ(share.duetime, "2018-06-01");
}

TEST(FileReaders, UnsuccessfulOrUnreadableAnswersLeaveTargetsUntouched) {
    struct Reader {
        const char* name;
        // Runs the reader on a fresh target; true when the target is still untouched.
        std::function<bool(const std::string&, ServiceError*, bool& untouched)> run;
    };
    // Each runner judges "untouched" by the target's default values: id -1 with an empty name, an
    // empty list, zero quota, or an empty url.
    const std::vector<Reader> readers = {
        {"file",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             CloudFileInfo t;
             const bool ok = ReadFileInfo(a, t, e);
             untouched = t.id == -1 && t.name.empty();
             return ok;
         }},
        {"folder",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             CloudFileInfo t;
             const bool ok = ReadFolderInfo(a, t, e);
             untouched = t.id == -1 && t.name.empty();
             return ok;
         }},
        {"file list",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             CloudItemList t;
             const bool ok = ReadFileList(a, t, e);
             untouched = t.empty();
             return ok;
         }},
        {"folder list",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             CloudItemList t;
             const bool ok = ReadFolderList(a, t, e);
             untouched = t.empty();
             return ok;
         }},
        {"quota",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             QuotaInfo t;
             const bool ok = ReadQuota(a, t, e);
             untouched = t.used == 0 && t.total == 0;
             return ok;
         }},
        {"upload",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             UploadedFileInfo t;
             const bool ok = ReadUploadedFile(a, t, e);
             untouched = t.fileId == -1 && t.fileName.empty();
             return ok;
         }},
        {"share",
         [](const std::string& a, ServiceError* e, bool& untouched) {
             ShareInfo t;
             const bool ok = ReadShareInfo(a, t, e);
             untouched = t.url.empty();
             return ok;
         }},
    };
    // Payloads that every reader would read, behind a failing envelope or no JSON at all.
    const std::string payload =
        R"({"id":1,"name":"n","count":1,"files":[{"id":1}],"subFolders":[{"id":1}],)"
        R"("used":1,"total":2,"fileId":1,"fileName":"n","url":"u"})";
    // A service error keeps the service's own code and message. HTML, empty text and an array root
    // all give -1 with "error formatting", the quota reader included, although its own payload
    // failures leave the message empty.
    const std::vector<std::tuple<std::string, std::int32_t, std::string>> answers = {
        {R"({"code":"1002","msg":"无权限","rs":)" + payload + "}", 1002, "无权限"},
        {"<html><head><title>Proxy</title></head></html>", -1, "error formatting"},
        {"", -1, "error formatting"},
        {"[" + payload + "]", -1, "error formatting"},
    };
    for (const auto& reader : readers) {
        for (const auto& [answer, code, message] : answers) {
            ServiceError error;
            // untouched starts false, so the check passes only if the runner sets it.
            bool untouched = false;
            EXPECT_FALSE(reader.run(answer, &error, untouched)) << reader.name << ": " << answer;
            EXPECT_TRUE(untouched) << reader.name << ": " << answer;
            EXPECT_EQ(error.code, code) << reader.name << ": " << answer;
            EXPECT_EQ(error.message, message) << reader.name << ": " << answer;
        }
        // The same payload behind a good envelope is read, so the cases above test the envelope.
        ServiceError error;
        // Starting true here shows that the runner sets it to false once the payload was read.
        bool untouched = true;
        EXPECT_TRUE(reader.run(Answer(payload), &error, untouched)) << reader.name;
        EXPECT_FALSE(untouched) << reader.name;

        // A payload text that is not JSON is no payload: the envelope's success stands. JSON
        // text that is not a record is refused like such an object would be.
        for (const char* text : {"ok", "<html></html>", ""}) {
            // The error record is reset, because the previous call left its result there.
            error = ServiceError{};
            untouched = false;
            EXPECT_TRUE(reader.run(Answer(Quoted(text)), &error, untouched))
                << reader.name << ": " << text;
            EXPECT_TRUE(untouched) << reader.name << ": " << text;
            EXPECT_EQ(error.code, 0) << reader.name << ": " << text;
        }
        // Quoted "[1]" is JSON but not a record, so every reader refuses it with -1.
        EXPECT_FALSE(reader.run(Answer(Quoted("[1]")), &error, untouched)) << reader.name;
        EXPECT_EQ(error.code, -1) << reader.name;
    }
}

}  // namespace
}  // namespace tolva
