#pragma once
// Faults that tests arm at run time: for requests whose path matches, the next answers are
// replaced or damaged.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace tolva::cloud {

enum class FaultKind {
    kStatus,         // answer with the given HTTP status
    kDelay,          // wait, then answer normally
    kStall,          // no answer (or, with afterBytes, the headers and that many body bytes)
    kClose,          // close the connection after afterBytes bytes of the body
    kContentLength,  // announce a wrong Content-Length, send the real body, close
    kJsonError,      // a JSON error document {"code", "msg"} with status 200
    kHtml,           // a page that is not JSON, status 200
    kEmpty,          // status 200 with an empty body
};

struct Fault {
    int id = 0;
    std::string path;    // the request path, or its ending; "*" matches every path
    std::string method;  // empty: any
    int remaining = 1;   // answers still to damage; negative: every answer
    FaultKind kind = FaultKind::kStatus;
    int status = 500;
    int delayMs = 0;
    int stallMs = 60000;  // a stall ends by itself after this long
    std::int64_t afterBytes = -1;
    std::int64_t contentLength = -1;  // announced length; -1: real length + delta
    std::int64_t contentLengthDelta = 0;
    std::string code = "1";
    std::string msg = "injected fault";
    std::string body;  // replaces the default body of status, html and jsonError faults
};

std::optional<Fault> FaultFromJson(const Json::Value& json, std::string& error);
Json::Value FaultToJson(const Fault& fault);
const char* FaultKindName(FaultKind kind);

class Faults {
public:
    int Add(Fault fault);
    // The first armed fault for the request, counted as used.
    std::optional<Fault> Take(const std::string& method, const std::string& path);
    [[nodiscard]] Json::Value List() const;
    void Reset();    // removes every fault and ends running stalls
    void Release();  // ends running stalls
    void Stop();     // ends stalls and delays for good (shutdown)
    // Waits up to `ms`; false when released or stopped early.
    bool Wait(int ms);
    // Requests waiting in Wait now (held by a delay or a stall).
    [[nodiscard]] int Waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Fault> faults_;
    int nextId_ = 1;
    std::uint64_t generation_ = 0;
    int waiting_ = 0;
    bool stopping_ = false;
};

}  // namespace tolva::cloud
