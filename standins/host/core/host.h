#pragma once
// The stand-in CAD host without its window: support path, command stack, documents, loaded
// modules, command-line interpreter. It implements the host calls the modules make (exports.cpp)
// for whichever Host is current; the Qt application puts a window over it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tolva/hostapi/arx.h>
#include <tolva/platform/fd.h>

namespace tolva::host {

// Folders searched for support files, in order.
class SupportPath {
public:
    void Add(std::filesystem::path folder) { folders_.push_back(std::move(folder)); }
    [[nodiscard]] const std::vector<std::filesystem::path>& Folders() const { return folders_; }
    // A name with a folder part is taken as it is; a bare name is looked for in each folder,
    // first with its own spelling, then ignoring case (support files come from Windows).
    [[nodiscard]] std::optional<std::filesystem::path> Find(std::string_view name) const;

private:
    std::vector<std::filesystem::path> folders_;
};

struct CommandEntry {
    std::string group;
    std::string globalName;
    std::string localName;
    std::int32_t flags = 0;
    arx::CommandFunction handler = nullptr;
    std::string module;  // the module that registered it ("" for the host's own)
};

class CommandStack final : public arx::CommandStack {
public:
    arx::ErrorStatus addCommand(const char* group, const char* globalName, const char* localName,
                                std::int32_t flags, arx::CommandFunction fn, void* uiContext,
                                std::int32_t functionCode, void* resourceInstance,
                                void** commandOut) override;
    arx::ErrorStatus removeGroup(const char* group) override;

    // Names ignore case; a leading "_" asks for the global name.
    [[nodiscard]] const CommandEntry* Lookup(std::string_view name) const;
    [[nodiscard]] const std::vector<CommandEntry>& Entries() const { return entries_; }
    void RemoveModule(const std::string& module);
    // Module whose entry point is running: its registrations are tagged with it.
    void SetRegisteringModule(std::string module) { registering_ = std::move(module); }

private:
    std::vector<CommandEntry> entries_;
    std::string registering_;
};

class DynamicLinker final : public arx::DynamicLinker {
public:
    bool registerAppMDIAware(void* appId) override;
    [[nodiscard]] bool IsMdiAware(const void* appId) const;
    bool Unlock(void* appId);
    [[nodiscard]] bool IsUnlocked(const void* appId) const;
    void Forget(const void* appId);

private:
    std::vector<const void*> mdiAware_;
    std::vector<const void*> unlocked_;
};

class DocumentManager final : public arx::DocManager {
public:
    void executeInApplicationContext(ContextFunction fn, void* data) override;
    [[nodiscard]] bool isApplicationContext() const override { return applicationContext_; }
    arx::ErrorStatus appContextOpenDocument(const char* path) override;

    // Opens a drawing and holds its file open, as the CAD host does while a drawing is open;
    // false with *error when there is no such file.
    bool Open(const std::filesystem::path& path, std::string* error);
    // The active (last opened) drawing: saved with an edit of the user, or closed, which lets go
    // of its file. Empty when no drawing is open or the save failed (*error says why).
    [[nodiscard]] std::filesystem::path SaveActive(std::string* error);
    [[nodiscard]] std::filesystem::path CloseActive();
    [[nodiscard]] const std::vector<std::filesystem::path>& Documents() const { return documents_; }
    std::function<void()> onChanged;

private:
    std::vector<std::filesystem::path> documents_;
    std::vector<platform::UniqueFd> held_;  // one per document, in the same order
    bool applicationContext_ = false;
};

class Host;

struct LoadedModule {
    std::string name;  // file name without folder and extension
    std::filesystem::path path;
    void* handle = nullptr;
    using EntryPoint = int (*)(int, void*);
    EntryPoint entry = nullptr;
};

// What a command line did.
enum class CommandResult { Ok, Unknown, Failed, Quit };

class Host {
public:
    using Output = std::function<void(const std::string&)>;
    using BuiltIn = std::function<CommandResult(const std::vector<std::string>& args)>;

    explicit Host(Output output);
    ~Host();  // unloads what is still loaded
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The host the exported calls reach; null when none.
    [[nodiscard]] static Host* Current();

    SupportPath& Support() { return support_; }
    CommandStack& Commands() { return commands_; }
    DynamicLinker& Linker() { return linker_; }
    DocumentManager& Documents() { return documents_; }
    // What acedGetAcadFrame answers; modules of a Qt host take it for the main window's QWidget.
    void SetMainFrame(void* frame) { mainFrame_ = frame; }
    [[nodiscard]] void* MainFrame() const { return mainFrame_; }

    // One line of output (a newline is added).
    void Print(const std::string& line);
    // Raw output as a module writes it (acutPrintf).
    void Write(const std::string& text);

    // Loads a module and sends it the load message; false with *error when it cannot be loaded.
    bool LoadModule(const std::filesystem::path& path, std::string* error);
    // Sends the unload message, withdraws the module's commands and unloads it.
    bool UnloadModule(std::string_view name, std::string* error);
    void UnloadAll();
    [[nodiscard]] const std::vector<std::unique_ptr<LoadedModule>>& Modules() const {
        return modules_;
    }

    // Adds a command of the host itself (the window adds its own).
    void AddBuiltIn(const std::string& name, BuiltIn handler);
    // Runs one command line: a built-in or a module's command, with arguments after blanks
    // ("quoted args" may hold blanks). Blank lines and lines starting with ';' do nothing.
    CommandResult Run(std::string_view line);

private:
    void AddStandardBuiltIns();
    void Unload(LoadedModule& module);
    Output output_;
    SupportPath support_;
    CommandStack commands_;
    DynamicLinker linker_;
    DocumentManager documents_;
    void* mainFrame_ = nullptr;
    std::vector<std::unique_ptr<LoadedModule>> modules_;
    std::vector<std::pair<std::string, BuiltIn>> builtIns_;
};

// Splits a command line into words; double quotes group blanks into one word.
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace tolva::host
