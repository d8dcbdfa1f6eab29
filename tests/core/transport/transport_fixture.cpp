/*
 * Implements the shared transport fixture and RecordingTask. SetUp installs fresh transport
 * settings and the fixture's stopper_ as the transport's stop signal, then starts the test
 * service; TearDown undoes these in reverse order so nothing leaks into the next test. Helpers
 * build service URLs, post to its control path, read its recorded requests and store content.
 * Storing logs in for a ctoken, uploads a multipart body and returns the file id that DownloadUrl
 * turns into a download address. RecordingTask logs each callback as an event under a mutex.
 */
#include "transport_fixture.h"

#include <algorithm>

#include <httplib.h>

#include "service/text.h"
#include "transport/form_builder.h"
#include "transport/transport_settings.h"

namespace tolva::transport_testing {

bool RecordingTask::OnStart() {
    // totalBytes is copied when the transfer starts; a download with no known total shows 0 here.
    totalAtStart = totalBytes;
    Add("start");
    return true;
}

bool RecordingTask::OnProgress() {
    int number = 0;
    {
        const std::lock_guard lock(mutex_);
        events.emplace_back("progress");
        done.push_back(doneBytes);
        // number counts progress calls from 1 and is taken under the lock together with the byte
        // snapshot.
        number = static_cast<int>(done.size());
    }
    // The callback runs after the lock is released, so it may call Cancel or StopWorker; its false
    // answer is handed back to the transfer.
    return onProgress ? onProgress(number) : true;
}

int RecordingTask::Count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

void RecordingTask::Add(const std::string& event) {
    const std::lock_guard lock(mutex_);
    events.push_back(event);
}

void TransportTest::SetUp() {
    TransportSettings settings;
    // A 30000 ms form timeout, with every other setting at its default.
    settings.formTimeoutMs = 30000;
    SetTransportSettings(settings);
    // stopper_ is installed only for the test's lifetime; TearDown clears the pointer before the
    // fixture goes away.
    SetTransportStopSignal(&stopper_);
    StartService();
}

void TransportTest::TearDown() {
    service_.Stop();
    SetTransportStopSignal(nullptr);
    SetTransportSettings(TransportSettings{});
}

void TransportTest::StartService(const std::string& https) {
    auto options = testing_support::StandInOptions(dir_.Path() / "data", 8);
    options.https = https;
    // ASSERT_NO_FATAL_FAILURE turns a fatal failure inside Start into a failure of this helper.
    ASSERT_NO_FATAL_FAILURE(service_.Start(options));
}

std::string TransportTest::Url(const std::string& path) const {
    return service_.BaseUrl() + path;
}

Json::Value TransportTest::Control(const std::string& path, const std::string& json) {
    std::string answer;
    // A separate CCloudTransfer, not transfer_, carries control posts, with the JSON sent as the
    // raw body.
    CCloudTransfer control;
    const bool ok = control.PostForm(Url("/__control/" + path), json, answer);
    EXPECT_TRUE(ok) << path;
    // An unparsable answer yields a null value.
    return cloud::ReadJson(answer).value_or(Json::Value());
}

std::vector<Json::Value> TransportTest::Requests() const {
    return service_.Requests();
}

void TransportTest::UseQuickStallLimit() {
    auto settings = GetTransportSettings();
    // 1 << 20 is 1048576; with lowSpeedTime 1, a stalled transfer falls below the limit and is
    // ended quickly.
    settings.lowSpeedLimit = 1L << 20U;
    settings.lowSpeedTime = 1;
    SetTransportSettings(settings);
}

std::string TransportTest::CToken() {
    std::string answer;
    EXPECT_TRUE(transfer_.PostForm(
        Url("/srv/CN/cloud/customer/getinfo.do"),
        FormBuilder().Add("name", "MIRONDEL").Add("pwd", "pelkanor").Text(), answer));
    const auto json = cloud::ReadJson(answer).value_or(Json::Value());
    // Joins token and numeric id with @: token abc and id 42 give abc@42, and a failed login gives
    // @0.
    return json["rs"]["token"].asString() + "@" + std::to_string(json["rs"]["id"].asInt());
}

int TransportTest::StoreContent(const std::string& name, const std::string& bytes) {
    const std::string boundary = "----TESTBOUNDARY";
    // Hand-built multipart body with a single filedata part whose filename is name.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
                             "\r\n--" + boundary + "--\r\n";
    // A plain httplib client talks to the service's port directly, bypassing CCloudTransfer.
    httplib::Client client("127.0.0.1", service_.Port());
    const auto res =
        client.Post("/srv/CN/cloud/upload.do?" + FormBuilder()
                                                     .Add("uid", testing_support::kDemoUser)
                                                     .Add("fileId", 0)
                                                     .Add("ctoken", CToken())
                                                     .Text(),
                    body, "multipart/form-data; boundary=" + boundary);
    EXPECT_TRUE(res && res->status == 200);
    const auto json = cloud::ReadJson(res ? res->body : "").value_or(Json::Value());
    EXPECT_EQ(json["code"].asString(), "0") << (res ? res->body : "");
    // asInt on a missing field is 0, so a failed upload returns id 0 after the expectations above
    // report it.
    return json["rs"]["fileId"].asInt();
}

std::string TransportTest::DownloadUrl(int contentId) {
    // Each call logs in again for a fresh ctoken.
    return Url("/srv/CN/cloud/download.do?" +
               FormBuilder().Add("fileId", contentId).Add("ctoken", CToken()).Text());
}

}  // namespace tolva::transport_testing
