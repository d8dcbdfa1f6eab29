// The cloud manager's folder and file operations and the listing tasks, against the stand-in
// service: what goes on the wire, what comes back into the records, and what the local workspace
// does about it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tolva/platform/notify_target.h>
#include <tolva/platform/text.h>

#include "identity/md5.h"
#include "models/file_readers.h"
#include "session/listing_tasks.h"
#include "session_fixture.h"
#include "task_api/task_messages.h"
#include "transport/form_builder.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session_testing::kUser;

// How long a broken build may hang before it fails; no assertion depends on it.
constexpr auto kPatience = 20s;
// Holds a space, '&', '=', '+' and '%' beside multi-byte UTF-8 text, which are the characters a
// form body treats specially. The tests use it to check that names pass through create, list,
// rename and a local file rename without being split or altered.
constexpr const char* kTrickyName = "方案 A&B=1+2%";

// Reverses form encoding: '+' becomes a space, and "%XY" with two hex digits becomes the byte
// 0xXY. Anything else, including a '%' without two valid hex digits after it, is copied as it
// stands. Example: "a%26b+c" gives "a&b c".
std::string FormDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   platform::HexDigitValue(text[i + 1]) >= 0 &&
                   platform::HexDigitValue(text[i + 2]) >= 0) {
            // The two hex digits form one byte, high digit first. For "%26" that is 2*16+6 = 38,
            // which is '&'.
            out += static_cast<char>(platform::HexDigitValue(text[i + 1]) * 16 +
                                     platform::HexDigitValue(text[i + 2]));
            // Skips the two digits just consumed; the loop's ++i then moves past the escape.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of a form body, in the order they were sent, decoded.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    // The fields keep their wire order, so the tests can check the order in which an operation
    // sends them as well as their values.
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // An empty body yields no fields. A trailing '&' leaves start equal to size, which adds one
    // final field with an empty name and value.
    while (start <= body.size() && !body.empty()) {
        // When find returns npos, min turns it into size, so the last pair runs to the end of the
        // body. start then becomes size + 1 and the loop stops.
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        // Only the first '=' splits name from value, so a value may itself hold '='. A pair
        // without '=' gets an empty value. Example: "uid=1&name=a%26b" gives ("uid","1") and
        // ("name","a&b").
        const std::size_t eq = pair.find('=');
        fields.emplace_back(FormDecode(pair.substr(0, eq)),
                            eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

// Keeps only the field names, in order, so a whole request can be compared against an Operation's
// expected field list with one EXPECT_EQ.
std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const auto& field : fields) {
        names.push_back(field.first);
    }
    return names;
}

// The parts of a multipart body by name, in the order they were sent.
std::vector<std::pair<std::string, std::string>> MultipartFields(const std::string& body) {
    // Each part is found by its Content-Disposition header. The name runs to the next quote, and
    // the value runs from the blank line after the headers to the next "\r\n--" boundary.
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    for (std::size_t at = body.find(marker); at != std::string::npos;
         at = body.find(marker, at + 1)) {
        const std::size_t nameStart = at + marker.size();
        const std::size_t nameEnd = body.find('"', nameStart);
        // The + 4 skips the CRLF CRLF that separates the part headers from the value.
        const std::size_t valueStart = body.find("\r\n\r\n", nameEnd) + 4;
        // If no boundary follows, valueEnd is npos and substr takes the rest of the body.
        const std::size_t valueEnd = body.find("\r\n--", valueStart);
        std::string value = body.substr(valueStart, valueEnd - valueStart);
        // The last part is followed by a blank line before the closing delimiter.
        if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0) {
            value.resize(value.size() - 2);
        }
        // Duplicate names are kept as separate entries. Value() later returns only the first of
        // them.
        fields.emplace_back(body.substr(nameStart, nameEnd - nameStart), std::move(value));
    }
    return fields;
}

// Returns the first field with this name. "<absent>" marks a missing field so that it differs from
// a field sent empty, which matters for the empty descp and filedata checks and for the token
// loop.
std::string Value(const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (key == name) {
            return value;
        }
    }
    // Any field the test asks about can be compared against this marker, since no real field value
    // in these tests equals it.
    return "<absent>";
}

// Returns the first non-null item whose name matches exactly, or nullptr. The pointer points into
// `items` and is valid only while that list holds the item.
const CloudFileInfo* Find(const CloudItemList& items, const std::string& name) {
    for (const auto& item : items) {
        // Lists can contain null entries, so each entry is checked before it is read.
        if (item && item->name == name) {
            return item.get();
        }
    }
    return nullptr;
}

// A window that records the events it receives; `onMessage` runs inside its handler.
struct Window {
    // Every message handled, in arrival order. Tests read the event codes from lParam and also
    // check message and wParam.
    std::vector<platform::NotifyMessage> received;
    // Lets a test act at the moment an event is handled. For example, it can count the requests
    // sent so far when the start event arrives.
    std::function<void(const platform::NotifyMessage&)> onMessage;
    // The handler captures `this`, and tasks are given `&target`. A Window therefore has to stay
    // in place, not copied or moved, while a task can still notify it.
    platform::QueueNotifyTarget target{[this](const platform::NotifyMessage& message) {
        received.push_back(message);
        if (onMessage) {
            onMessage(message);
        }
        // Every message is reported as handled with 1. None of the assertions depends on this
        // value.
        return std::intptr_t{1};
    }};

    // The lParam of each received message, in order. These are the task event codes such as
    // kTaskStarted and kTaskSucceeded.
    [[nodiscard]] std::vector<std::intptr_t> Events() const {
        std::vector<std::intptr_t> events;
        for (const auto& message : received) {
            events.push_back(message.lParam);
        }
        return events;
    }
    // True once the last message received is a final task event. Threaded tests use it as the
    // DrainUntil condition that tells them the task has ended.
    [[nodiscard]] bool Finished() const {
        return !received.empty() && IsFinalTaskEvent(received.back().lParam);
    }
};

// Each test starts signed in, with the seed folders and files already looked up by name and an
// empty request log.
class FileOpsTest : public session_testing::SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        // Signing in has to come first, because the listing calls below send nothing without a
        // signed-in user (see OperationsThatNeedSignInSendNothingWithoutIt).
        SignInDirectly(mgr_);
        // The ids are read from the service rather than written into the tests. The project folder
        // is looked up inside drawings_, so it depends on the line above.
        drawings_ = FolderNamed(0, "图纸");
        project_ = FolderNamed(drawings_.id, "2024 项目 A&B");
        documents_ = FolderNamed(0, "Documents");
        empty_ = FolderNamed(0, "空文件夹");
        floorPlan_ = FileNamed(drawings_.id, "floor-plan.dwg");
        welcome_ = FileNamed(0, "welcome.txt");
        // The lookups above sent listing requests. Clearing the log means each test counts only
        // the requests it makes itself.
        ClearRequests();
    }

    // On a miss it records a non-fatal failure and returns an empty record, so the test goes on
    // and reports more. EXPECT is used here because gtest's ASSERT can only appear in functions
    // that return void.
    CloudFileInfo FolderNamed(std::int32_t parent, const std::string& name) {
        CloudItemList items;
        EXPECT_TRUE(mgr_.ListSubFolders(parent, items, nullptr));
        const CloudFileInfo* found = Find(items, name);
        EXPECT_NE(found, nullptr) << name;
        return found != nullptr ? *found : CloudFileInfo{};
    }
    // The same as FolderNamed, but it searches the files directly in `folder` instead of its
    // sub-folders.
    CloudFileInfo FileNamed(std::int32_t folder, const std::string& name) {
        CloudItemList items;
        EXPECT_TRUE(mgr_.ListFiles(folder, items, nullptr));
        const CloudFileInfo* found = Find(items, name);
        EXPECT_NE(found, nullptr) << name;
        return found != nullptr ? *found : CloudFileInfo{};
    }

    // The one request logged since the last ClearRequests.
    Json::Value OnlyRequest() {
        // The request log is read once, and the default Json value is returned for an empty log,
        // so front() is never called on an empty vector.
        const auto requests = Requests();
        EXPECT_EQ(requests.size(), 1U);
        return requests.empty() ? Json::Value() : requests.front();
    }

    // A downloaded copy of `cloud` as the workspace keeps it, in the state the cloud now has;
    // the workspace is reopened so that it knows the copy.
    fs::path MakeLocalCopy(const CloudFileInfo& cloud, const std::string& content) {
        // The copy goes into a fresh stamp folder under the signed-in user's folder in the
        // workspace root. This is where DeleteFileForgetsTheLocalCopyOnlyWhenTheServiceDeleted
        // expects the whole folder to disappear.
        const fs::path user =
            workspace::UserFolder(workspace::WorkspaceRoot(workspace::DocumentsFolder()), kUser);
        const fs::path stamp = user / workspace::NewStampName();
        fs::create_directories(stamp);
        fs::path copy = stamp / cloud.name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the workspace is reopened and reads it.
        std::ofstream(copy, std::ios::binary) << content;
        // The state record keeps every cloud field, including id, name and descp. It adds the
        // copy's path and the MD5 of `content`, so the file on disk matches the record until a
        // test changes it.
        CloudFileInfo record = cloud;
        record.localPath = copy.string();
        record.fileMD5 = Md5Hex(content);
        platform::Error error;
        // The record is written as a one-element array. A failure prints the platform error
        // message.
        EXPECT_TRUE(workspace::WriteLocalState(stamp, &record, 1, &error)) << error.message;
        // Reopening the workspace makes it read the new state file, so FindLocalCopy and the
        // listings can see the copy.
        EXPECT_TRUE(mgr_.Workspace().OpenUserWorkspace(kUser));
        return copy;
    }

    // The seed items looked up in SetUp. Operations that change the drive update the service but
    // not these records.
    CloudFileInfo drawings_;
    CloudFileInfo project_;
    CloudFileInfo documents_;
    CloudFileInfo empty_;
    CloudFileInfo floorPlan_;
    CloudFileInfo welcome_;
};

// One operation as the dialog calls it, with arguments that succeed on the seed data.
struct Operation {
    // Used for SCOPED_TRACE and for the cases where QueryQuota and RenameFile are expected to
    // behave differently.
    std::string name;
    // Returns true only if the call succeeded and its result matches the seed data, so a call that
    // succeeds with wrong contents still fails the check.
    std::function<bool(ServiceError*)> run;
    std::string path;                 // below the api address, of the first request
    std::vector<std::string> fields;  // names in the order sent
    // EnumerateFolder sends two requests, a folder listing and then a file listing. Only the first
    // request's path and fields are checked.
    std::size_t requests = 1;
    // Set for RenameFile, whose body is multipart and is parsed with MultipartFields instead of
    // FormFields.
    bool multipart = false;
};

// Shares one table of operations between the success test and the three failure tests, so every
// operation is checked against every failure kind.
class FileOpsTableTest : public FileOpsTest {
protected:
    // Ordered so that each still succeeds after the ones before it changed the drive.
    std::vector<Operation> Operations() {
        // The ids are copied into locals so the lambdas capture plain values and a manager
        // pointer, never the fixture's records.
        const std::int32_t drawings = drawings_.id;
        const std::int32_t documents = documents_.id;
        const std::int32_t project = project_.id;
        const std::int32_t empty = empty_.id;
        const std::int32_t welcome = welcome_.id;
        const CloudFileInfo floorPlan = floorPlan_;
        CCloudMgr* mgr = &mgr_;
        // Reads come before writes. The new folder goes into the root, the project moves into
        // documents before the file move, and welcome is deleted only after it has moved, so each
        // id is still valid when it is used.
        return {
            {"QueryQuota",
             [mgr](ServiceError*) {
                 // QueryQuota takes no error record, so the error argument is ignored. nullptr and
                 // false ask for an immediate query without a task.
                 QuotaInfo quota;
                 return mgr->QueryQuota(quota, nullptr, false) && quota.total > 0;
             },
             "/folder/capacity.do",
             {"uid", "userToken"}},
            {"GetFileInfo",
             [mgr, floorPlan](ServiceError* error) {
                 // Only the id is set. The name, MD5 and size have to come back from the service
                 // and match the seed record.
                 CloudFileInfo file;
                 file.id = floorPlan.id;
                 return mgr->GetFileInfo(file, error) && file.name == floorPlan.name &&
                        file.fileMD5 == floorPlan.fileMD5 && file.size == floorPlan.size;
             },
             "/file/getinfo.do",
             {"uid", "utoken", "fileId"}},
            {"GetFolderInfo",
             [mgr, project, drawings](ServiceError* error) {
                 // The folder's details are fetched through the file-list path. Success also
                 // requires the right name and parent.
                 CloudFileInfo folder;
                 return mgr->GetFolderInfo(project, folder, error) && folder.isFolder &&
                        folder.name == "2024 项目 A&B" && folder.parentId == drawings;
             },
             "/file/list.do",
             {"uid", "userToken", "folderId"}},
            {"ListFiles",
             [mgr, drawings](ServiceError* error) {
                 // The blank item put in first must survive at index 0. This shows that results
                 // are appended to the list, not written over it.
                 CloudItemList items;
                 items.push_back(mgr->NewItem());
                 return mgr->ListFiles(drawings, items, error) && items.size() == 2 &&
                        items[0]->name.empty() && items[1]->name == "floor-plan.dwg" &&
                        !items[1]->isFolder && items[1]->type == "dwg";
             },
             "/file/list.do",
             {"uid", "userToken", "folderId", "page", "pageSize"}},
            {"ListSubFolders",
             [mgr, drawings](ServiceError* error) {
                 CloudItemList items;
                 // Only the one direct child of drawings is expected. Deeper folders are not
                 // listed.
                 return mgr->ListSubFolders(drawings, items, error) && items.size() == 1 &&
                        items[0]->isFolder && items[0]->name == "2024 项目 A&B";
             },
             "/folder/list.do",
             {"uid", "userToken", "parentId", "sub"}},
            {"EnumerateFolder",
             [mgr, drawings](ServiceError* error) {
                 CloudItemList items;
                 // Passing nullptr for the task runs the listing at once. Sub-folders come first,
                 // then files, giving one folder followed by the floor plan.
                 return mgr->EnumerateFolder(drawings, items, nullptr, error) &&
                        items.size() == 2 && items[0]->isFolder && !items[1]->isFolder;
             },
             "/folder/list.do",
             {"uid", "userToken", "parentId", "sub"},
             2},
            {"CreateFolder",
             [mgr](ServiceError* error) {
                 // On success the record receives a positive id and keeps the name and description
                 // it was created with.
                 CloudFileInfo folder;
                 folder.parentId = 0;
                 folder.name = "新建文件夹";
                 folder.descp = "note";
                 return mgr->CreateFolder(folder, error) && folder.isFolder && folder.id > 0 &&
                        folder.name == "新建文件夹" && folder.descp == "note";
             },
             "/folder/new.do",
             {"uid", "userToken", "parentId", "name", "descp"}},
            {"RenameFile",
             [mgr, floorPlan](ServiceError* error) {
                 CloudFileInfo file = floorPlan;
                 // The expected field order of the rename form is byte order of the names:
                 // "fileId" comes before "filedata" because 'I' sorts before 'd'.
                 return mgr->RenameFile(file, "ground-floor.dwg", "first", error) &&
                        file.name == "ground-floor.dwg" && file.descp == "first";
             },
             "/file/edit.do",
             {"descp", "fileId", "filedata", "name", "uid", "utoken"},
             1,
             true},
            {"MoveItem folder",
             [mgr, project, documents](ServiceError* error) {
                 // Moves the project folder into Documents. Neither move sends a token field.
                 return mgr->MoveItem(true, project, documents, error);
             },
             "/folder/move.do",
             {"uid", "folderId", "movetoId"}},
            {"MoveItem file",
             [mgr, welcome, documents](ServiceError* error) {
                 // Moves welcome.txt into Documents, so the following DeleteFile acts on it in its
                 // new place.
                 return mgr->MoveItem(false, welcome, documents, error);
             },
             "/file/move.do",
             {"uid", "fileId", "movetoId"}},
            {"DeleteFile",
             [mgr, welcome](ServiceError* error) { return mgr->DeleteFile(welcome, 1, error); },
             "/file/delete.do",
             {"uid", "fileId", "delete"}},
            {"DeleteFolder",
             [mgr, empty](ServiceError* error) { return mgr->DeleteFolder(empty, 1, error); },
             "/folder/delete.do",
             {"uid", "folderId", "delete"}},
        };
    }
};

TEST_F(FileOpsTableTest, EachSendsItsFormAndSucceeds) {
    // The token is read once. Every request that carries a token field must carry this value.
    const std::string token = mgr_.GetUserToken();
    for (const auto& op : Operations()) {
        SCOPED_TRACE(op.name);
        ClearRequests();
        // The code and message are preset to stale values. This shows which operations reset the
        // error to 0 when they succeed and which leave it alone.
        ServiceError error{5, "stale"};
        EXPECT_TRUE(op.run(&error)) << error.code << " " << error.message;
        // The quota has no error record; a rename touches it only on failure.
        const bool keepsError = op.name == "QueryQuota" || op.name == "RenameFile";
        EXPECT_EQ(error.code, keepsError ? 5 : 0);
        const auto requests = Requests();
        // An ASSERT here stops the test before requests[0] could be read from an empty log.
        ASSERT_EQ(requests.size(), op.requests);
        // Every path is expected under the service's "/srv/CN/api" prefix.
        EXPECT_EQ(requests[0]["path"].asString(), "/srv/CN/api" + op.path);
        const std::string body = requests[0]["body"].asString();
        const auto fields = op.multipart ? MultipartFields(body) : FormFields(body);
        EXPECT_EQ(Names(fields), op.fields);
        EXPECT_EQ(Value(fields, "uid"), std::to_string(kUser));
        // Operations name the token field "userToken" or "utoken". Whichever one is present must
        // hold the session token.
        for (const char* key : {"userToken", "utoken"}) {
            if (Value(fields, key) != "<absent>") {
                EXPECT_EQ(Value(fields, key), token);
            }
        }
    }
    // What the changes left behind.
    ServiceError error;
    // welcome was deleted in the table, so asking for it by id must now be refused with 1002.
    CloudFileInfo gone;
    gone.id = welcome_.id;
    EXPECT_FALSE(mgr_.GetFileInfo(gone, &error));
    EXPECT_EQ(error.code, 1002);
    CloudItemList documents;
    // The project moved under Documents, the empty folder was deleted, and the created folder is
    // in the root.
    ASSERT_TRUE(mgr_.ListSubFolders(documents_.id, documents, nullptr));
    EXPECT_NE(Find(documents, "2024 项目 A&B"), nullptr);
    CloudItemList root;
    ASSERT_TRUE(mgr_.ListSubFolders(0, root, nullptr));
    EXPECT_EQ(Find(root, "空文件夹"), nullptr);
    EXPECT_NE(Find(root, "新建文件夹"), nullptr);
}

TEST_F(FileOpsTableTest, ListingsAskForOnePageOfTenThousandAndOnlyDirectSubFolders) {
    // Both calls fill the same list, so the second call's folders are appended after the first
    // call's files.
    CloudItemList items;
    ASSERT_TRUE(mgr_.ListFiles(0, items, nullptr));
    ASSERT_TRUE(mgr_.ListSubFolders(0, items, nullptr));
    const auto requests = Requests();
    // The first request is the file listing and the second is the folder listing, in call order.
    ASSERT_EQ(requests.size(), 2U);
    const auto files = FormFields(requests[0]["body"].asString());
    EXPECT_EQ(Value(files, "folderId"), "0");
    EXPECT_EQ(Value(files, "page"), "1");
    EXPECT_EQ(Value(files, "pageSize"), "10000");
    // "sub" set to "false" asks for direct sub-folders only. The project folder inside drawings
    // must therefore be missing from the result.
    EXPECT_EQ(Value(FormFields(requests[1]["body"].asString()), "sub"), "false");
    // Files first (appended), then the root's own folders and nothing deeper.
    ASSERT_NE(Find(items, "welcome.txt"), nullptr);
    EXPECT_NE(Find(items, "图纸"), nullptr);
    EXPECT_EQ(Find(items, "2024 项目 A&B"), nullptr);
    // Files were listed first, so the first item is a file and the last is a folder.
    EXPECT_FALSE(items.front()->isFolder);
    EXPECT_TRUE(items.back()->isFolder);
}

TEST_F(FileOpsTableTest, TransportFailureIsCommunicationFailure) {
    for (const auto& op : Operations()) {
        SCOPED_TRACE(op.name);
        // The fault applies to every path and answers with HTTP 503. The preset error shows what
        // each operation writes.
        Fault(R"({"path": "*", "kind": "status", "status": 503})");
        ServiceError error{5, "stale"};
        EXPECT_FALSE(op.run(&error));
        if (op.name == "QueryQuota") {
            // Every other operation turns a bad HTTP status into code -1 with "Communication
            // failure".
            EXPECT_EQ(error.code, 5);  // the quota reports no error record
        } else {
            EXPECT_EQ(error.code, -1);
            EXPECT_EQ(error.message, "Communication failure");
        }
    }
}

TEST_F(FileOpsTableTest, AnswerThatIsNotJsonIsAFormatError) {
    for (const auto& op : Operations()) {
        SCOPED_TRACE(op.name);
        // Every path answers with an HTML page instead of JSON.
        Fault(R"({"path": "*", "kind": "html"})");
        ServiceError error{5, "stale"};
        EXPECT_FALSE(op.run(&error));
        if (op.name == "QueryQuota") {
            EXPECT_EQ(error.code, 5);
        } else {
            EXPECT_EQ(error.code, -1);
            // A rename reports every failure alike.
            EXPECT_EQ(error.message,
                      op.name == "RenameFile" ? "Communication failure" : "error formatting");
        }
    }
    // Nothing was changed by the damaged answers.
    CloudFileInfo file;
    // A successful GetFileInfo on welcome shows that the file was not deleted or moved away, even
    // though the delete request was answered with HTML.
    file.id = welcome_.id;
    EXPECT_TRUE(mgr_.GetFileInfo(file, nullptr));
}

TEST_F(FileOpsTableTest, StoppedServiceIsCommunicationFailure) {
    // With the service stopped no connection can be made, so every operation fails before getting
    // an answer.
    StopService();
    for (const auto& op : Operations()) {
        SCOPED_TRACE(op.name);
        ServiceError error;
        EXPECT_FALSE(op.run(&error));
        // QueryQuota is skipped, since it reports nothing through the error record.
        if (op.name != "QueryQuota") {
            EXPECT_EQ(error.code, -1);
            EXPECT_EQ(error.message, "Communication failure");
        }
    }
}

TEST_F(FileOpsTest, OperationsThatNeedSignInSendNothingWithoutIt) {
    // A second manager on the same server. It is given a user id but no token, so the operations
    // below refuse before sending.
    CCloudMgr signedOut;
    UseServer(signedOut);
    UserInfo noToken;
    noToken.userId = 0;  // an id without a token is not signed in
    signedOut.SetSignedInUser(noToken);
    // These operations check for a sign-in before sending anything. Compare
    // OperationsWithoutSignInCheckGetTheServiceRefusal for the ones that send anyway.
    const std::vector<std::pair<std::string, std::function<bool(ServiceError*)>>> operations = {
        {"QueryQuota",
         [&](ServiceError*) {
             QuotaInfo quota;
             return signedOut.QueryQuota(quota, nullptr, false);
         }},
        {"QueryQuota async",
         [&](ServiceError*) {
             QuotaInfo quota;
             QueryPageTask* task = nullptr;
             // Even with an asynchronous request and somewhere to put the task, no task may be
             // handed out.
             const bool result = signedOut.QueryQuota(quota, &task, true);
             EXPECT_EQ(task, nullptr);
             return result;
         }},
        {"CreateFolder",
         [&](ServiceError* error) {
             CloudFileInfo folder;
             folder.parentId = 0;
             folder.name = "x";
             return signedOut.CreateFolder(folder, error);
         }},
        {"DeleteFolder",
         [&](ServiceError* error) { return signedOut.DeleteFolder(empty_.id, 1, error); }},
        {"DeleteFile",
         [&](ServiceError* error) { return signedOut.DeleteFile(welcome_.id, 1, error); }},
        {"ListFiles",
         [&](ServiceError* error) {
             CloudItemList items;
             return signedOut.ListFiles(0, items, error);
         }},
        {"ListSubFolders",
         [&](ServiceError* error) {
             CloudItemList items;
             return signedOut.ListSubFolders(0, items, error);
         }},
        {"GetFolderInfo",
         [&](ServiceError* error) {
             CloudFileInfo folder;
             return signedOut.GetFolderInfo(drawings_.id, folder, error);
         }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        // The preset values must survive, which shows that these refusals fill in no error record.
        ServiceError error{77, "untouched"};
        EXPECT_FALSE(run(&error));
        EXPECT_EQ(error.code, 77);
        EXPECT_EQ(error.message, "untouched");
    }
    // The log is shared with the fixture's manager, so this also proves the signed-in manager sent
    // nothing during the test.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FileOpsTest, RefusalsReachTheCaller) {
    // An id the seed data does not contain. The service refuses it with 1002 wherever it is used.
    const std::int32_t missing = 999999;
    struct Refusal {
        std::string name;
        std::function<bool(ServiceError*)> run;
        // The error code the service refusal is expected to leave in the record.
        std::int32_t code;
    };
    const std::vector<Refusal> refusals = {
        {"CreateFolder name taken",
         [&](ServiceError* error) {
             CloudFileInfo folder;
             folder.parentId = 0;
             folder.name = "图纸";
             return mgr_.CreateFolder(folder, error);
         },
         1003},
        {"CreateFolder invalid name",
         [&](ServiceError* error) {
             CloudFileInfo folder;
             folder.parentId = 0;
             // The control character \x01 makes the name invalid, and the service answers with
             // 1011.
             folder.name =
                 "bad\x01"
                 "name";
             return mgr_.CreateFolder(folder, error);
         },
         1011},
        {"CreateFolder in a missing folder",
         [&](ServiceError* error) {
             CloudFileInfo folder;
             folder.parentId = missing;
             folder.name = "x";
             return mgr_.CreateFolder(folder, error);
         },
         1002},
        {"DeleteFolder not empty",
         [&](ServiceError* error) { return mgr_.DeleteFolder(drawings_.id, 1, error); }, 1004},
        {"DeleteFolder missing",
         [&](ServiceError* error) { return mgr_.DeleteFolder(missing, 1, error); }, 1002},
        {"DeleteFolder root", [&](ServiceError* error) { return mgr_.DeleteFolder(0, 1, error); },
         1012},
        {"DeleteFile missing",
         [&](ServiceError* error) { return mgr_.DeleteFile(missing, 1, error); }, 1002},
        {"MoveItem folder into its own sub-folder",
         [&](ServiceError* error) { return mgr_.MoveItem(true, drawings_.id, project_.id, error); },
         1012},
        {"MoveItem file into a missing folder",
         [&](ServiceError* error) { return mgr_.MoveItem(false, welcome_.id, missing, error); },
         1002},
        {"MoveItem folder next to a namesake",
         [&](ServiceError* error) {
             CloudFileInfo namesake;
             namesake.parentId = documents_.id;
             namesake.name = "图纸";
             // If the namesake cannot be created, the lambda returns true and the test fails.
             // Otherwise the result and the 1003 come from the move, which would put two folders
             // with the same name side by side.
             return !mgr_.CreateFolder(namesake, error) ||
                    mgr_.MoveItem(true, drawings_.id, documents_.id, error);
         },
         1003},
        {"ListFiles missing folder",
         [&](ServiceError* error) {
             CloudItemList items;
             return mgr_.ListFiles(missing, items, error);
         },
         1002},
        {"ListSubFolders missing folder",
         [&](ServiceError* error) {
             CloudItemList items;
             return mgr_.ListSubFolders(missing, items, error);
         },
         1002},
        {"GetFolderInfo missing",
         [&](ServiceError* error) {
             CloudFileInfo folder;
             return mgr_.GetFolderInfo(missing, folder, error);
         },
         1002},
        {"EnumerateFolder missing",
         [&](ServiceError* error) {
             CloudItemList items;
             // The enumeration counts as refused only if it fails and also adds nothing to the
             // list.
             return mgr_.EnumerateFolder(missing, items, nullptr, error) || !items.empty();
         },
         1002},
        {"RenameFile onto a taken name",
         [&](ServiceError* error) {
             CloudFileInfo file = welcome_;
             // A rename reports every failure as -1, even when the service gave a specific
             // refusal.
             return mgr_.RenameFile(file, "图纸", nullptr, error);
         },
         -1},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ServiceError error;
        EXPECT_FALSE(refusal.run(&error));
        EXPECT_EQ(error.code, refusal.code);
        // Each refusal must carry some message as well as its code.
        EXPECT_FALSE(error.message.empty());
    }
}

TEST_F(FileOpsTest, OperationsWithoutSignInCheckGetTheServiceRefusal) {
    // This manager is never given a user. The operations below send their requests anyway and get
    // the service's own refusal.
    CCloudMgr signedOut;
    UseServer(signedOut);
    ServiceError error;
    CloudFileInfo file = floorPlan_;
    EXPECT_FALSE(signedOut.GetFileInfo(file, &error));
    // GetFileInfo and MoveItem pass the service's 1001 through. RenameFile reports -1, as it does
    // for every failure.
    EXPECT_EQ(error.code, 1001);
    EXPECT_FALSE(signedOut.MoveItem(false, floorPlan_.id, documents_.id, &error));
    EXPECT_EQ(error.code, 1001);
    EXPECT_FALSE(signedOut.RenameFile(file, "other.dwg", nullptr, &error));
    EXPECT_EQ(error.code, -1);
    // One request each for the three calls. The failed rename left the record's name unchanged.
    EXPECT_EQ(Requests().size(), 3U);
    EXPECT_EQ(file.name, floorPlan_.name);
}

TEST_F(FileOpsTest, NamesWithFormCharactersArriveIntact) {
    CloudFileInfo folder;
    folder.parentId = 0;
    folder.name = kTrickyName;
    // The description also holds '&' and '=' and must come back unchanged from the listing.
    folder.descp = "说明 a&b=c";
    ServiceError error;
    ASSERT_TRUE(mgr_.CreateFolder(folder, &error)) << error.message;
    EXPECT_EQ(folder.name, kTrickyName);
    const std::string body = OnlyRequest()["body"].asString();
    // The encoded name sits between two fields, hence the '&' on both sides. The raw "A&B"
    // appearing nowhere shows the body holds no unencoded '&' from the name.
    EXPECT_NE(body.find("&name=" + FormBuilder::Encode(kTrickyName) + "&"), std::string::npos)
        << body;
    EXPECT_EQ(body.find("A&B"), std::string::npos) << body;

    CloudItemList root;
    ASSERT_TRUE(mgr_.ListSubFolders(0, root, nullptr));
    // The listing returns the decoded name, so the lookup uses the raw text. The id matches the
    // folder just created.
    const CloudFileInfo* listed = Find(root, kTrickyName);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->id, folder.id);
    EXPECT_EQ(listed->descp, "说明 a&b=c");

    const std::string newName = std::string(kTrickyName) + ".dwg";
    CloudFileInfo file = floorPlan_;
    // The '+' in the description must arrive as '+' and not be decoded to a space.
    ASSERT_TRUE(mgr_.RenameFile(file, newName.c_str(), "a&b=c+d", &error));
    EXPECT_EQ(file.name, newName);
    CloudItemList files;
    ASSERT_TRUE(mgr_.ListFiles(drawings_.id, files, nullptr));
    const CloudFileInfo* renamed = Find(files, newName);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->descp, "a&b=c+d");
}

TEST_F(FileOpsTest, RenameRefusesFolderRecordsAndMissingNamesWithoutRequest) {
    // The record is flagged as a folder. RenameFile refuses it, and it also refuses a null new
    // name.
    CloudFileInfo folder = drawings_;
    folder.isFolder = true;
    CloudFileInfo file = floorPlan_;
    ServiceError error{77, "untouched"};
    EXPECT_FALSE(mgr_.RenameFile(folder, "renamed", nullptr, &error));
    EXPECT_FALSE(mgr_.RenameFile(file, nullptr, "descp", &error));
    // Neither call sent a request or filled in the error, and both records keep their names.
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(error.code, 77);
    EXPECT_EQ(folder.name, "图纸");
    EXPECT_EQ(file.name, "floor-plan.dwg");
}

TEST_F(FileOpsTest, RenameWithoutDescriptionSendsItEmpty) {
    // The seed file has a description, so sending an empty one is a real change.
    ASSERT_EQ(floorPlan_.descp, "一层平面");
    CloudFileInfo file = floorPlan_;
    ASSERT_TRUE(mgr_.RenameFile(file, "renamed.dwg", nullptr, nullptr));
    const auto fields = MultipartFields(OnlyRequest()["body"].asString());
    EXPECT_EQ(Value(fields, "descp"), "");
    // A rename sends an empty filedata part; no file content goes with it.
    EXPECT_EQ(Value(fields, "filedata"), "");
    EXPECT_EQ(Value(fields, "name"), "renamed.dwg");
    EXPECT_EQ(Value(fields, "fileId"), std::to_string(floorPlan_.id));
    // The record takes the empty description from the answer rather than keeping its old value.
    EXPECT_EQ(file.descp, "");  // the service took the empty description
    EXPECT_EQ(file.name, "renamed.dwg");
}

TEST_F(FileOpsTest, GetFileInfoChangesTheRecordOnlyOnSuccess) {
    // The file id is spliced into the fault bodies below. For id 42 the first answer is {"code":
    // 0, "msg": "", "rs": {"id": 42, "name": "fresh.dwg", "mcounter": 9}}.
    const std::string id = std::to_string(floorPlan_.id);
    struct Case {
        std::string name;
        std::string fault;  // empty: the real answer
        std::int32_t fileId;
        bool result;
        std::int32_t code;
    };
    // On success only the fields present in the answer change. A "size" given as an array breaks
    // the reading partway, and then even the name already read is not kept.
    const std::vector<Case> cases = {
        {"answer without fileMD5",
         R"({"path": "/file/getinfo.do", "kind": "status", "status": 200, "body": "{\"code\": 0, \"msg\": \"\", \"rs\": {\"id\": )" +
             id + R"(, \"name\": \"fresh.dwg\", \"mcounter\": 9}}"})",
         floorPlan_.id, true, 0},
        {"answer that breaks off half read",
         R"({"path": "/file/getinfo.do", "kind": "status", "status": 200, "body": "{\"code\": 0, \"rs\": {\"id\": )" +
             id + R"(, \"name\": \"fresh.dwg\", \"size\": [1]}}"})",
         floorPlan_.id, false, -1},
        {"refusal", "", 999999, false, 1002},
        {"html page", R"({"path": "/file/getinfo.do", "kind": "html"})", floorPlan_.id, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty()) {
            Fault(c.fault);
        }
        CloudFileInfo file;
        // Every case starts from the same filled record, so a field that changes by mistake shows
        // up.
        file.id = c.fileId;
        file.name = "kept.dwg";
        file.fileMD5 = "0123456789abcdef0123456789abcdef";
        file.size = 7;
        file.localPath = "/somewhere/kept.dwg";
        ServiceError error;
        EXPECT_EQ(mgr_.GetFileInfo(file, &error), c.result);
        EXPECT_EQ(error.code, c.code);
        // Success takes the answer's name and mcounter. Any failure must leave both as they were
        // set before the call.
        EXPECT_EQ(file.name, c.result ? "fresh.dwg" : "kept.dwg");
        EXPECT_EQ(file.mcounter, c.result ? 9 : -1);
        // The MD5, size and local path are never overwritten here: on success the answer lacks
        // them, and on failure nothing changes.
        EXPECT_EQ(file.fileMD5, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(file.size, 7);
        EXPECT_EQ(file.localPath, "/somewhere/kept.dwg");
    }
}

TEST_F(FileOpsTest, DeleteFileForgetsTheLocalCopyOnlyWhenTheServiceDeleted) {
    // The copy is registered in the workspace, so the delete has a local file and a record to
    // remove.
    const fs::path copy = MakeLocalCopy(welcome_, "Welcome to Tolva 云建筑.\n");
    ASSERT_TRUE(mgr_.Workspace().FindLocalCopy(welcome_.id).has_value());
    // A JSON refusal, an HTML page and HTTP 503. None of them may touch the local copy or its
    // record.
    const std::vector<std::string> failures = {
        R"({"path": "/file/delete.do", "kind": "jsonError", "code": "1009", "msg": "elsewhere"})",
        R"({"path": "/file/delete.do", "kind": "html"})",
        R"({"path": "/file/delete.do", "kind": "status", "status": 503})",
    };
    for (const auto& fault : failures) {
        SCOPED_TRACE(fault);
        Fault(fault);
        EXPECT_FALSE(mgr_.DeleteFile(welcome_.id, 1, nullptr));
        EXPECT_TRUE(fs::exists(copy));
        EXPECT_TRUE(mgr_.Workspace().FindLocalCopy(welcome_.id).has_value());
    }
    ServiceError error{5, "stale"};
    // The preset error code is reset to 0 on success.
    ASSERT_TRUE(mgr_.DeleteFile(welcome_.id, 1, &error));
    EXPECT_EQ(error.code, 0);
    EXPECT_FALSE(fs::exists(copy));
    // The stamp folder that held the copy is removed along with the file.
    EXPECT_FALSE(fs::exists(copy.parent_path()));
    EXPECT_FALSE(mgr_.Workspace().FindLocalCopy(welcome_.id).has_value());
}

TEST_F(FileOpsTest, RenameFileRenamesTheLocalCopy) {
    const fs::path copy = MakeLocalCopy(floorPlan_, "drawing bytes");
    CloudFileInfo file = floorPlan_;
    // floorPlan_ was read before the copy existed. The record is pointed at the copy so that the
    // rename can find the file.
    file.localPath = copy.string();
    const std::string newName = std::string(kTrickyName) + ".dwg";
    ASSERT_TRUE(mgr_.RenameFile(file, newName.c_str(), nullptr, nullptr));
    // The file is renamed inside its own stamp folder to the new cloud name, special characters
    // included.
    const fs::path renamed = copy.parent_path() / newName;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_EQ(file.name, newName);
    EXPECT_EQ(file.localPath, renamed.string());
    // The workspace's stored record now points at the renamed file as well, not only the caller's
    // record.
    const auto kept = mgr_.Workspace().FindLocalCopy(floorPlan_.id);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->localPath, renamed.string());
}

TEST_F(FileOpsTest, ListingsFindLocalCopiesAndTheirStates) {
    const fs::path copy = MakeLocalCopy(floorPlan_, "drawing bytes");
    CloudItemList listed;
    // The listing fills localPath from the workspace record for the copied file.
    ASSERT_TRUE(mgr_.ListFiles(drawings_.id, listed, nullptr));
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]->localPath, copy.string());

    CloudItemList root;
    ASSERT_TRUE(mgr_.ListFiles(0, root, nullptr));
    ASSERT_NE(Find(root, "welcome.txt"), nullptr);
    // A file with no local copy gets an empty path.
    EXPECT_EQ(Find(root, "welcome.txt")->localPath, "");

    CloudItemList enumerated;
    ASSERT_TRUE(mgr_.EnumerateFolder(drawings_.id, enumerated, nullptr, nullptr));
    ASSERT_EQ(enumerated.size(), 2U);
    EXPECT_EQ(enumerated[1]->localPath, copy.string());
    // The copy still matches the MD5 written by MakeLocalCopy, so it counts as synchronized.
    EXPECT_EQ(enumerated[1]->syncState, kSyncSynchronized);

    // Appending changes the file's bytes away from the recorded MD5. The next enumeration reports
    // a local change.
    std::ofstream(copy, std::ios::app) << " edited";
    enumerated.clear();
    ASSERT_TRUE(mgr_.EnumerateFolder(drawings_.id, enumerated, nullptr, nullptr));
    ASSERT_EQ(enumerated.size(), 2U);
    EXPECT_EQ(enumerated[1]->syncState, kSyncLocalChanged);

    enumerated.clear();
    ASSERT_TRUE(mgr_.EnumerateFolder(0, enumerated, nullptr, nullptr));
    ASSERT_NE(Find(enumerated, "welcome.txt"), nullptr);
    // A file never downloaded is reported as unsynchronized.
    EXPECT_EQ(Find(enumerated, "welcome.txt")->syncState, kSyncUnsynchronized);
}

// --- Listing tasks --------------------------------------------------------------------------

TEST_F(FileOpsTest, EnumerateFolderAppendsSubFoldersThenFiles) {
    // A list that already holds an item, used to show that the enumeration appends and leaves the
    // earlier item at index 0.
    CloudItemList items;
    items.push_back(mgr_.NewItem());
    items.front()->name = "already there";
    ServiceError error{5, "stale"};
    ASSERT_TRUE(mgr_.EnumerateFolder(drawings_.id, items, nullptr, &error));
    EXPECT_EQ(error.code, 0);
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0]->name, "already there");
    EXPECT_TRUE(items[1]->isFolder);
    EXPECT_EQ(items[1]->name, "2024 项目 A&B");
    EXPECT_FALSE(items[2]->isFolder);
    EXPECT_EQ(items[2]->name, "floor-plan.dwg");
    EXPECT_EQ(items[2]->syncState, kSyncUnsynchronized);

    // The folder listing comes before the file listing, which matches the order of the items.
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0]["path"].asString(), "/srv/CN/api/folder/list.do");
    EXPECT_EQ(requests[1]["path"].asString(), "/srv/CN/api/file/list.do");
    const auto files = FormFields(requests[1]["body"].asString());
    EXPECT_EQ(Names(files),
              (std::vector<std::string>{"uid", "userToken", "folderId", "page", "pageSize"}));
    EXPECT_EQ(Value(files, "folderId"), std::to_string(drawings_.id));
    // The file listing uses the same one-page-of-10000 request as ListFiles.
    EXPECT_EQ(Value(files, "pageSize"), "10000");
}

TEST_F(FileOpsTest, PreparedEnumerationReportsStartBeforeItsRequests) {
    CloudItemList items;
    // Passing a task pointer only prepares the work. The call returns true with the list empty and
    // nothing sent.
    EnumDirTask* handed = nullptr;
    ASSERT_TRUE(mgr_.EnumerateFolder(drawings_.id, items, &handed, nullptr));
    ASSERT_NE(handed, nullptr);
    // Adopt takes over the reference that was handed out, so the task is released when `task` goes
    // out of scope.
    auto task = TaskRef<EnumDirTask>::Adopt(handed);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(Requests().empty());  // prepared, not run
    EXPECT_EQ(task->GetKind(), kTaskKindEnumDir);
    EXPECT_EQ(task->folderId, drawings_.id);
    EXPECT_EQ(task->userId, kUser);
    // The task carries the folder and the session's user and token, so it can run without the
    // manager's state.
    EXPECT_EQ(task->userToken, mgr_.GetUserToken());

    Window window;
    std::size_t requestsAtStart = 99;
    // Counts the requests at the moment the start event is handled. Zero shows the start is
    // reported before any request goes out.
    window.onMessage = [&](const platform::NotifyMessage& message) {
        if (message.lParam == kTaskStarted) {
            requestsAtStart = Requests().size();
        }
    };
    task->notifyTarget = &window.target;
    task->Run();
    // Delivers the queued messages to the handler on this thread.
    window.target.Drain();
    EXPECT_EQ(requestsAtStart, 0U);
    EXPECT_EQ(window.Events(), (std::vector<std::intptr_t>{kTaskStarted, kTaskSucceeded}));
    for (const auto& message : window.received) {
        EXPECT_EQ(message.message, kTaskMsgEnumDir);
        // Every message names the task through its wParam, so the receiver can tell which task it
        // came from.
        EXPECT_EQ(message.wParam, TaskWParam(task.get()));
    }
    EXPECT_TRUE(task->succeeded);
    // The results go into the task's children, folder first and then file, not into the caller's
    // list.
    ASSERT_EQ(task->children.size(), 2U);
    EXPECT_TRUE(task->children[0]->isFolder);
    EXPECT_FALSE(task->children[1]->isFolder);
}

TEST_F(FileOpsTest, EnumerationCancelledDuringFolderRequestSkipsTheFiles) {
    // The service keeps the folder listing request unanswered until Release.
    service_.Hold("/folder/list.do");
    CloudItemList items;
    EnumDirTask* handed = nullptr;
    ASSERT_TRUE(mgr_.EnumerateFolder(drawings_.id, items, &handed, nullptr));
    auto task = TaskRef<EnumDirTask>::Adopt(handed);
    Window window;
    task->notifyTarget = &window.target;

    // The task runs on another thread so this thread can drain messages and cancel while the
    // request is held.
    std::thread worker([&task] { task->Run(); });
    // The worker waits for the start report, then sends the (held) folder request.
    EXPECT_TRUE(window.target.DrainUntil([&] { return !window.received.empty(); }, kPatience));
    // Waits until the held folder request has really reached the service before cancelling.
    EXPECT_TRUE(service_.AwaitHeld());
    // Cancelling before Release means the cancel is already in place when the folder answer
    // arrives. The task still records that answer, then stops before the file listing.
    task->Cancel();
    service_.Release();
    EXPECT_TRUE(window.target.DrainUntil([&] { return window.Finished(); }, kPatience));
    // Joined after the final event has been drained, so the worker has finished with task and
    // window.
    worker.join();

    EXPECT_EQ(window.Events(), (std::vector<std::intptr_t>{kTaskStarted, kTaskCancelled}));
    EXPECT_EQ(RequestsTo("/folder/list.do").size(), 1U);
    EXPECT_TRUE(RequestsTo("/file/list.do").empty());
    EXPECT_FALSE(task->succeeded);
    // The folder from the released answer is kept even though the task was cancelled.
    ASSERT_EQ(task->children.size(), 1U);
    EXPECT_TRUE(task->children[0]->isFolder);
}

TEST_F(FileOpsTest, EnumerationFailures) {
    struct Case {
        std::string name;
        std::string fault;
        std::int32_t folderId;
        std::size_t children;
        std::int32_t code;
        std::string message;
    };
    // When the file stage fails, the folder found in the first stage remains. When the folder
    // stage fails, there are no children and no file request.
    const std::vector<Case> cases = {
        {"file request fails", R"({"path": "/file/list.do", "kind": "status", "status": 503})",
         drawings_.id, 1, -1, "Communication failure"},
        {"file answer is not JSON", R"({"path": "/file/list.do", "kind": "html"})", drawings_.id, 1,
         -1, "error formatting"},
        {"folder request refused", "", 999999, 0, 1002, "no such folder"},
        {"folder request fails", R"({"path": "/folder/list.do", "kind": "status", "status": 503})",
         drawings_.id, 0, -1, "Communication failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty()) {
            Fault(c.fault);
        }
        // Cleared in every case so that RequestsTo sees only the requests of this case.
        ClearRequests();
        CloudItemList items;
        EnumDirTask* handed = nullptr;
        ASSERT_TRUE(mgr_.EnumerateFolder(c.folderId, items, &handed, nullptr));
        auto task = TaskRef<EnumDirTask>::Adopt(handed);
        Window window;
        task->notifyTarget = &window.target;
        task->Run();
        window.target.Drain();
        EXPECT_EQ(window.Events(), (std::vector<std::intptr_t>{kTaskStarted, kTaskFailed}));
        EXPECT_FALSE(task->succeeded);
        EXPECT_EQ(task->children.size(), c.children);
        for (const auto& child : task->children) {
            EXPECT_TRUE(child->isFolder);
        }
        ServiceError error;
        // The task reports the failure through GetError: -1 for transport and format faults, and
        // the service's code and message for a refusal.
        task->GetError(error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        // A failed folder request is not followed by a file request.
        if (c.children == 0) {
            EXPECT_TRUE(RequestsTo("/file/list.do").empty());
        }
    }
}

TEST_F(FileOpsTest, ListingTasksWithoutManagerFailAtOnce) {
    Window window;
    // Tasks made with no manager. Running one reports a failure straight away, with no start event
    // and no request.
    auto listing = MakeTask<EnumDirTask>(nullptr);
    auto query = MakeTask<QueryPageTask>(nullptr);
    ASSERT_TRUE(listing && query);
    listing->notifyTarget = &window.target;
    query->notifyTarget = &window.target;
    listing->Run();
    query->Run();
    window.target.Drain();
    ASSERT_EQ(window.received.size(), 2U);
    EXPECT_EQ(window.received[0].message, kTaskMsgEnumDir);
    EXPECT_EQ(window.received[0].lParam, kTaskFailed);
    EXPECT_EQ(window.received[1].message, kTaskMsgQueryPage);
    EXPECT_EQ(window.received[1].lParam, kTaskFailed);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(query->GetKind(), kTaskKindQueryPage);
    ServiceError error{5, "kept"};
    // With no answer, the query task's GetError returns -1 and leaves the record untouched.
    EXPECT_EQ(query->GetError(error), -1);
    EXPECT_EQ(error.code, 5);
}

TEST_F(FileOpsTest, QueryQuotaReadsUsedAndTotal) {
    (void)Control("quota", R"({"userId": 10001, "quota": 123456789})");
    QuotaInfo quota;
    ASSERT_TRUE(mgr_.QueryQuota(quota, nullptr, false));
    EXPECT_EQ(quota.total, 123456789);
    // The used amount comes from the seed files and must be positive.
    EXPECT_GT(quota.used, 0);
    EXPECT_EQ(OnlyRequest()["path"].asString(), "/srv/CN/api/folder/capacity.do");

    Fault(R"({"path": "/folder/capacity.do", "kind": "status", "status": 503})");
    QueryPageTask* task = nullptr;
    QuotaInfo untouched;
    // A synchronous query never hands out a task, even when given somewhere to put one. On failure
    // the quota keeps its zero total.
    EXPECT_FALSE(mgr_.QueryQuota(untouched, &task, false));
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(untouched.total, 0);
}

TEST_F(FileOpsTest, AsynchronousQuotaHandsOutThePreparedTask) {
    QuotaInfo quota;
    QueryPageTask* handed = nullptr;
    // With async set, the call only prepares a task. It returns true and sends nothing.
    ASSERT_TRUE(mgr_.QueryQuota(quota, &handed, true));
    ASSERT_NE(handed, nullptr);
    auto task = TaskRef<QueryPageTask>::Adopt(handed);
    EXPECT_TRUE(Requests().empty());
    // The task holds the full quota address, built from the manager's api address.
    EXPECT_EQ(task->address, mgr_.GetApiServerUrl() + "/folder/capacity.do");
    EXPECT_EQ(task->GetKind(), kTaskKindQueryPage);

    Window window;
    task->notifyTarget = &window.target;
    task->Run();
    window.target.Drain();
    EXPECT_EQ(window.Events(), (std::vector<std::intptr_t>{kTaskStarted, kTaskSucceeded}));
    EXPECT_EQ(window.received.front().message, kTaskMsgQueryPage);
    ASSERT_TRUE(task->succeeded);
    // ReadQuota turns the task's stored answer into a QuotaInfo, in the same way the synchronous
    // call fills its result.
    EXPECT_TRUE(ReadQuota(task->answer, quota));
    EXPECT_GT(quota.total, 0);

    // Asking for the task with nowhere to put it prepares nothing.
    EXPECT_FALSE(mgr_.QueryQuota(quota, nullptr, true));

    Fault(R"({"path": "/folder/capacity.do", "kind": "status", "status": 503})");
    // Preparing still succeeds while the fault is active, because no request is sent until the
    // task runs. The failure only shows when it runs.
    ASSERT_TRUE(mgr_.QueryQuota(quota, &handed, true));
    auto failing = TaskRef<QueryPageTask>::Adopt(handed);
    Window second;
    failing->notifyTarget = &second.target;
    failing->Run();
    second.target.Drain();
    // The failed run still reports its start first.
    EXPECT_EQ(second.Events(), (std::vector<std::intptr_t>{kTaskStarted, kTaskFailed}));
    EXPECT_FALSE(failing->succeeded);
}

}  // namespace
}  // namespace tolva
