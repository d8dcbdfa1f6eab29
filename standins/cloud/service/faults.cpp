/*
 * Parses, stores and hands out the test faults, and provides the interruptible waits in which
 * delays and stalls sleep. FaultFromJson turns a control document into a Fault whose defaults come
 * from the struct, Add stores it under a fresh id, and Take gives each request the first armed
 * fault matching its method and path, counting it down. Reset, Release and Stop each advance a
 * generation counter under the mutex and wake every Wait, which returns early once its starting
 * generation has changed or the service is stopping.
 */
#include "faults.h"

#include <array>
#include <chrono>
#include <utility>

namespace tolva::cloud {

namespace {

// The one table of kind names, used both to read "kind" from JSON and to write it back, so the two
// directions agree.
constexpr std::array<std::pair<FaultKind, const char*>, 8> kKinds = {{
    {FaultKind::kStatus, "status"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kStall, "stall"},
    {FaultKind::kClose, "close"},
    {FaultKind::kContentLength, "contentLength"},
    {FaultKind::kJsonError, "jsonError"},
    {FaultKind::kHtml, "html"},
    {FaultKind::kEmpty, "empty"},
}};

// Besides "*" and an exact match, a pattern matches as a strict ending of the path, e.g. "/upload"
// matches "/srv/CN/cloud/upload"; the ending need not start at a "/".
bool PathMatches(const std::string& pattern, const std::string& path) {
    if (pattern == "*" || pattern == path) {
        return true;
    }
    return pattern.size() < path.size() &&
           path.compare(path.size() - pattern.size(), pattern.size(), pattern) == 0;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
    for (const auto& [k, name] : kKinds) {
        if (k == kind) {
            return name;
        }
    }
    return "?";
}

std::optional<Fault> FaultFromJson(const Json::Value& json, std::string& error) {
    if (!json.isObject()) {
        error = "a fault is a JSON object";
        return std::nullopt;
    }
    Fault f;
    // The as* conversions throw Json::Exception on a wrong type, e.g. "times": "x", and that
    // becomes the error text below.
    try {
        f.path = json.get("path", "").asString();
        f.method = json.get("method", "").asString();
        f.remaining = json.get("times", 1).asInt();
        const auto kind = json.get("kind", "").asString();
        bool known = false;
        for (const auto& [k, name] : kKinds) {
            if (kind == name) {
                f.kind = k;
                known = true;
            }
        }
        if (!known) {
            error = "unknown fault kind: " + kind;
            return std::nullopt;
        }
        f.status = json.get("status", f.status).asInt();
        f.delayMs = json.get("delayMs", f.delayMs).asInt();
        f.stallMs = json.get("stallMs", f.stallMs).asInt();
        f.afterBytes = json.get("afterBytes", Json::Int64(f.afterBytes)).asInt64();
        f.contentLength = json.get("contentLength", Json::Int64(f.contentLength)).asInt64();
        f.contentLengthDelta =
            json.get("contentLengthDelta", Json::Int64(f.contentLengthDelta)).asInt64();
        f.code = json.get("code", f.code).asString();
        f.msg = json.get("msg", f.msg).asString();
        f.body = json.get("body", f.body).asString();
    } catch (const Json::Exception& e) {
        error = std::string("bad fault: ") + e.what();
        return std::nullopt;
    }
    if (f.path.empty()) {
        error = "a fault needs a path";
        return std::nullopt;
    }
    // A close fault without afterBytes closes right after the headers, sending no body bytes.
    if (f.kind == FaultKind::kClose && f.afterBytes < 0) {
        f.afterBytes = 0;
    }
    // A contentLength fault given neither a length nor a delta announces the real length plus 10.
    if (f.kind == FaultKind::kContentLength && f.contentLength < 0 && f.contentLengthDelta == 0) {
        f.contentLengthDelta = 10;
    }
    // Checked for every kind, so an out-of-range status refuses the whole fault even when the kind
    // does not use it.
    if (f.status < 100 || f.status > 999) {
        error = "status out of range";
        return std::nullopt;
    }
    return f;
}

Json::Value FaultToJson(const Fault& f) {
    Json::Value v(Json::objectValue);
    v["id"] = f.id;
    v["path"] = f.path;
    v["method"] = f.method;
    v["times"] = f.remaining;
    v["kind"] = FaultKindName(f.kind);
    v["status"] = f.status;
    v["delayMs"] = f.delayMs;
    v["stallMs"] = f.stallMs;
    v["afterBytes"] = Json::Int64(f.afterBytes);
    v["contentLength"] = Json::Int64(f.contentLength);
    v["contentLengthDelta"] = Json::Int64(f.contentLengthDelta);
    v["code"] = f.code;
    v["msg"] = f.msg;
    return v;
}

int Faults::Add(Fault fault) {
    const std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, also across Reset, so no id is reused.
    fault.id = nextId_++;
    faults_.push_back(std::move(fault));
    return faults_.back().id;
}

std::optional<Fault> Faults::Take(const std::string& method, const std::string& path) {
    const std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((it->method.empty() || it->method == method) && PathMatches(it->path, path)) {
            Fault taken = *it;
            // The copy is taken before the count drops, so the caller sees the count as it was; a
            // count of zero or below is never decremented, and such a fault stays until Reset.
            if (it->remaining > 0 && --it->remaining == 0) {
                faults_.erase(it);
            }
            return taken;
        }
    }
    return std::nullopt;
}

Json::Value Faults::List() const {
    const std::lock_guard lock(mutex_);
    Json::Value list(Json::arrayValue);
    for (const auto& f : faults_) {
        list.append(FaultToJson(f));
    }
    return list;
}

void Faults::Reset() {
    {
        const std::lock_guard lock(mutex_);
        faults_.clear();
        // Bumping the generation is what ends waits, because each Wait compares it with the value
        // it saw on entry; the notify comes after the lock is released.
        ++generation_;
    }
    cv_.notify_all();
}

void Faults::Release() {
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
    }
    cv_.notify_all();
}

void Faults::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        ++generation_;
    }
    cv_.notify_all();
}

// Returns true only when the full time passed; after Stop the predicate already holds, so every
// later Wait returns false at once.
bool Faults::Wait(int ms) {
    std::unique_lock lock(mutex_);
    const auto generation = generation_;
    ++waiting_;
    const bool early = cv_.wait_for(lock, std::chrono::milliseconds(ms),
                                    [&] { return stopping_ || generation_ != generation; });
    --waiting_;
    return !early;
}

int Faults::Waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace tolva::cloud
