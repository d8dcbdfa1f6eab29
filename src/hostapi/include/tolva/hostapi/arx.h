#pragma once
// What the module calls in the CAD host and what the host calls in the module: the host's
// programming interface of the R18 generation, reduced to the calls this product makes. The
// host exports the extern "C" functions; whatever plays the host implements them.
#include <cstddef>
#include <cstdint>

// The interfaces cross the host/module boundary and are cast there: keep their type information
// visible whatever the visibility a target builds with.
#pragma GCC visibility push(default)

namespace tolva::arx {

// Messages of acrxEntryPoint.
inline constexpr int kInitAppMsg = 1;
inline constexpr int kUnloadAppMsg = 2;
// acrxEntryPoint's answer.
inline constexpr int kRetOk = 0;
// The API generation a module must be built for (acrxGetApiVersion).
inline constexpr std::intptr_t kApiVersion = 18;

// Result codes of the aced/acut calls.
inline constexpr int kRtNorm = 5100;
inline constexpr int kRtError = -5001;

// Command flags.
inline constexpr std::int32_t kCmdModal = 0;
inline constexpr std::int32_t kCmdNoNewStack = 0x10000;
inline constexpr std::int32_t kCmdSession = 0x200000;
inline constexpr std::int32_t kCmdNoUndoMarker = 0x1000000;

enum class ErrorStatus : int { eOk = 0, eInvalidInput = 3, eKeyNotFound = 4, eDuplicateKey = 5 };

using CommandFunction = void (*)();

class RxObject {
public:
    virtual ~RxObject() = default;
};

// System-registry entry "DynamicLinker".
class DynamicLinker : public RxObject {
public:
    virtual bool registerAppMDIAware(void* appId) = 0;
};

// System-registry entry "ACAD_REGISTERED_COMMANDS".
class CommandStack : public RxObject {
public:
    virtual ErrorStatus addCommand(const char* group, const char* globalName, const char* localName,
                                   std::int32_t flags, CommandFunction fn,
                                   void* uiContext = nullptr, std::int32_t functionCode = -1,
                                   void* resourceInstance = nullptr,
                                   void** commandOut = nullptr) = 0;
    virtual ErrorStatus removeGroup(const char* group) = 0;
};

class SysRegistry {
public:
    virtual RxObject* at(const char* key) = 0;

protected:
    ~SysRegistry() = default;
};

class DocManager {
public:
    using ContextFunction = void (*)(void* data);
    // Runs `fn` in the application context (not inside a drawing's command).
    virtual void executeInApplicationContext(ContextFunction fn, void* data) = 0;
    [[nodiscard]] virtual bool isApplicationContext() const = 0;
    // Opens the drawing at the UTF-8 path as a new document.
    virtual ErrorStatus appContextOpenDocument(const char* path) = 0;

protected:
    ~DocManager() = default;
};

}  // namespace tolva::arx

#pragma GCC visibility pop

extern "C" {
#pragma GCC visibility push(default)
// Exported by the host.
tolva::arx::SysRegistry* acrxSysRegistry();
bool acrxUnlockApplication(void* appId);
// Searches the support path; kRtNorm and the full UTF-8 path in `result` when found.
int acedFindFile(const char* name, char* result, std::size_t resultSize);
// The main frame window (an opaque handle, may be null): owner of message boxes.
void* acedGetAcadFrame();
tolva::arx::DocManager* acDocManagerPtr();
bool acutWcMatch(const char* text, const char* pattern);
// Writes to the host's command-line output.
int acutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Exported by every module.
int acrxEntryPoint(int message, void* appId);
void* acrxGetApiVersion();
#pragma GCC visibility pop
}
