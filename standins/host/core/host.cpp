/*
 * The host's core: file lookup along the support path, the command stack that modules register
 * commands into, the linker's MDI-aware and unlocked sets, the list of open drawings, and Host
 * itself. Host loads modules with dlopen, sends them init and unload messages, and runs command
 * lines. A Host makes itself current when constructed and clears that on destruction; the exported
 * C functions reach it only through Host::Current. Run splits a line into words, tries the
 * built-ins first and then the command stack. While a module handles its init message, new
 * commands are tagged with its name, so unloading removes exactly the commands it added.
 */
#include "host.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <tolva/platform/text.h>

#include "wcmatch.h"

namespace tolva::host {

namespace fs = std::filesystem;
using platform::EqualsIgnoreAsciiCase;

namespace {

// The one current host; the most recently constructed Host wins.
Host* g_current = nullptr;

std::string FormatFlags(std::int32_t flags) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(flags));
    return text;
}

}  // namespace

// ---- support path ----------------------------------------------------------------------------

std::optional<fs::path> SupportPath::Find(std::string_view name) const {
    if (name.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path asGiven(name);
    // A name with a folder part is checked only as given, made absolute against the working
    // folder.
    if (asGiven.has_parent_path()) {
        if (fs::is_regular_file(asGiven, ec)) {
            return fs::absolute(asGiven, ec);
        }
        return std::nullopt;
    }
    // First pass: the exact name in each folder, in order; the first hit wins.
    for (const auto& folder : folders_) {
        const fs::path candidate = folder / asGiven;
        if (fs::is_regular_file(candidate, ec)) {
            return fs::absolute(candidate, ec);
        }
    }
    // Second pass ignores ASCII case, so layout.cfg finds LAYOUT.CFG. A folder that errors is
    // skipped, and ec is cleared so the next folder is still tried.
    for (const auto& folder : folders_) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (EqualsIgnoreAsciiCase(it->path().filename().string(), name) &&
                it->is_regular_file(ec)) {
                return fs::absolute(it->path(), ec);
            }
        }
        ec.clear();
    }
    return std::nullopt;
}

// ---- command stack ---------------------------------------------------------------------------

arx::ErrorStatus CommandStack::addCommand(const char* group, const char* globalName,
                                          const char* localName, std::int32_t flags,
                                          arx::CommandFunction fn, void* /*uiContext*/,
                                          std::int32_t /*functionCode*/, void* /*resourceInstance*/,
                                          void** commandOut) {
    // The output handle is always set to null, whether or not registration succeeds.
    if (commandOut != nullptr) {
        *commandOut = nullptr;
    }
    if (group == nullptr || globalName == nullptr || *globalName == '\0' || fn == nullptr) {
        return arx::ErrorStatus::eInvalidInput;
    }
    // With no local name, the local name is the global one.
    const std::string local = localName != nullptr && *localName != '\0' ? localName : globalName;
    // A name clashes only within the same group, ignoring case, against either global or local
    // name; other groups may reuse it, and Lookup then finds the later one.
    const bool taken = std::any_of(entries_.begin(), entries_.end(), [&](const CommandEntry& e) {
        return EqualsIgnoreAsciiCase(e.group, group) &&
               (EqualsIgnoreAsciiCase(e.globalName, globalName) ||
                EqualsIgnoreAsciiCase(e.localName, local));
    });
    if (taken) {
        return arx::ErrorStatus::eDuplicateKey;
    }
    // registering_ is the loading module's name during its init message and empty otherwise.
    entries_.push_back({group, globalName, local, flags, fn, registering_});
    return arx::ErrorStatus::eOk;
}

arx::ErrorStatus CommandStack::removeGroup(const char* group) {
    if (group == nullptr) {
        return arx::ErrorStatus::eInvalidInput;
    }
    const auto removed = std::erase_if(
        entries_, [&](const CommandEntry& e) { return EqualsIgnoreAsciiCase(e.group, group); });
    return removed > 0 ? arx::ErrorStatus::eOk : arx::ErrorStatus::eKeyNotFound;
}

const CommandEntry* CommandStack::Lookup(std::string_view name) const {
    // A leading underscore matches global names only: "_LINE" finds global LINE but not an entry
    // whose local name alone is LINE.
    const bool global = !name.empty() && name.front() == '_';
    if (global) {
        name.remove_prefix(1);
    }
    // Later registrations hide earlier ones of the same name, as the host's stack does.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (EqualsIgnoreAsciiCase(it->globalName, name) ||
            (!global && EqualsIgnoreAsciiCase(it->localName, name))) {
            return &*it;
        }
    }
    return nullptr;
}

void CommandStack::RemoveModule(const std::string& module) {
    // Entries are matched by the exact module name recorded at registration.
    std::erase_if(entries_, [&](const CommandEntry& e) { return e.module == module; });
}

// ---- dynamic linker --------------------------------------------------------------------------

namespace {
bool Contains(const std::vector<const void*>& list, const void* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

bool DynamicLinker::registerAppMDIAware(void* appId) {
    if (appId == nullptr) {
        return false;
    }
    // An id is stored once however often it registers.
    if (!Contains(mdiAware_, appId)) {
        mdiAware_.push_back(appId);
    }
    return true;
}

bool DynamicLinker::IsMdiAware(const void* appId) const {
    return Contains(mdiAware_, appId);
}

bool DynamicLinker::Unlock(void* appId) {
    if (appId == nullptr) {
        return false;
    }
    if (!Contains(unlocked_, appId)) {
        unlocked_.push_back(appId);
    }
    return true;
}

bool DynamicLinker::IsUnlocked(const void* appId) const {
    return Contains(unlocked_, appId);
}

void DynamicLinker::Forget(const void* appId) {
    // Both marks go, so they do not outlast the module they were given for.
    std::erase(mdiAware_, appId);
    std::erase(unlocked_, appId);
}

// ---- documents -------------------------------------------------------------------------------

void DocumentManager::executeInApplicationContext(ContextFunction fn, void* data) {
    if (fn == nullptr) {
        return;
    }
    // The old flag is restored afterward, so nested calls leave the outer state intact.
    const bool was = applicationContext_;
    applicationContext_ = true;
    fn(data);
    applicationContext_ = was;
}

arx::ErrorStatus DocumentManager::appContextOpenDocument(const char* path) {
    if (path == nullptr) {
        return arx::ErrorStatus::eInvalidInput;
    }
    std::string error;
    if (!Open(path, &error)) {
        if (Host* host = Host::Current()) {
            host->Print(error);
        }
        return arx::ErrorStatus::eInvalidInput;
    }
    return arx::ErrorStatus::eOk;
}

bool DocumentManager::Open(const fs::path& path, std::string* error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (error != nullptr) {
            *error = "Cannot find the specified drawing file \"" + path.string() + "\".";
        }
        return false;
    }
    // The normalized absolute path is the drawing's identity, so one file reached by two relative
    // paths is listed once.
    const fs::path full = fs::absolute(path, ec).lexically_normal();
    if (std::find(documents_.begin(), documents_.end(), full) == documents_.end()) {
        // A read-only descriptor is held for as long as the drawing stays in the list.
        platform::UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) {
            if (error != nullptr) {
                *error = "Cannot open the drawing file \"" + full.string() + "\".";
            }
            return false;
        }
        // documents_ and held_ stay index-aligned; CloseActive pops both together.
        documents_.push_back(full);
        held_.push_back(std::move(fd));
    }
    // onChanged fires even when the drawing was already open.
    if (onChanged) {
        onChanged();
    }
    return true;
}

fs::path DocumentManager::SaveActive(std::string* error) {
    if (documents_.empty()) {
        *error = "No drawing is open.";
        return {};
    }
    // The active drawing is the one opened last.
    const fs::path& path = documents_.back();
    // The user's edit: a line stamped with the time, so that every save changes the content.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string edit =
        "\n; edited " +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "\n";
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    // Close is checked too, so an error reported only on close still fails the save.
    if (!fd.Valid() || !platform::WriteAll(fd.Get(), edit) || !fd.Close()) {
        *error = "Cannot save \"" + path.string() + "\".";
        return {};
    }
    return path;
}

fs::path DocumentManager::CloseActive() {
    if (documents_.empty()) {
        return {};
    }
    fs::path closed = documents_.back();
    documents_.pop_back();
    held_.pop_back();
    if (onChanged) {
        onChanged();
    }
    return closed;
}

// ---- host ------------------------------------------------------------------------------------

Host::Host(Output output) : output_(std::move(output)) {
    // Becomes current before the built-ins are added.
    g_current = this;
    AddStandardBuiltIns();
}

Host::~Host() {
    // Modules are unloaded while this host is still current, so their unload code can still call
    // the exports.
    UnloadAll();
    if (g_current == this) {
        g_current = nullptr;
    }
}

Host* Host::Current() {
    return g_current;
}

void Host::Print(const std::string& line) {
    Write(line + "\n");
}

void Host::Write(const std::string& text) {
    if (output_) {
        output_(text);
    }
}

bool Host::LoadModule(const fs::path& path, std::string* error) {
    auto fail = [&](std::string why) {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return false;
    };
    // The module's name is its file stem: lib/foo.so gives foo, and a second foo from another
    // folder is rejected.
    const std::string name = path.stem().string();
    for (const auto& module : modules_) {
        if (module->name == name) {
            return fail(name + " is already loaded.");
        }
    }
    // RTLD_NOW resolves every symbol here, so missing symbols fail the load now; RTLD_LOCAL keeps
    // the module's symbols out of the global scope.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail("Unable to load " + path.string() + ": " + (why ? why : "unknown error"));
    }
    // Once the library is open, every later failure closes it again.
    auto closeAndFail = [&](std::string why) {
        dlclose(handle);
        return fail(std::move(why));
    };
    using VersionFn = void* (*)();
    auto version = reinterpret_cast<VersionFn>(dlsym(handle, "acrxGetApiVersion"));
    auto entry = reinterpret_cast<LoadedModule::EntryPoint>(dlsym(handle, "acrxEntryPoint"));
    if (version == nullptr || entry == nullptr) {
        return closeAndFail(path.string() + " is not a host module (no entry point).");
    }
    // The version function returns a pointer whose integer value must equal kApiVersion.
    if (reinterpret_cast<std::intptr_t>(version()) != arx::kApiVersion) {
        return closeAndFail(path.string() + " was built for another version of the host.");
    }
    auto module = std::make_unique<LoadedModule>();
    module->name = name;
    module->path = path;
    module->handle = handle;
    module->entry = entry;
    // The raw pointer stays valid after the move, because the unique_ptr owns the same object.
    LoadedModule* raw = module.get();
    modules_.push_back(std::move(module));

    // The tag is set only for the duration of the init message.
    commands_.SetRegisteringModule(name);
    raw->entry(arx::kInitAppMsg, raw);
    commands_.SetRegisteringModule({});
    return true;
}

bool Host::UnloadModule(std::string_view name, std::string* error) {
    const auto it = std::find_if(modules_.begin(), modules_.end(), [&](const auto& m) {
        return EqualsIgnoreAsciiCase(m->name, name);
    });
    if (it == modules_.end()) {
        if (error != nullptr) {
            *error = std::string(name) + " is not loaded.";
        }
        return false;
    }
    LoadedModule& module = **it;
    // A module stays locked unless it called acrxUnlockApplication with its own LoadedModule
    // pointer.
    if (!linker_.IsUnlocked(&module)) {
        if (error != nullptr) {
            *error = module.name + " is locked and cannot be unloaded.";
        }
        return false;
    }
    Unload(module);
    modules_.erase(it);
    return true;
}

void Host::Unload(LoadedModule& module) {
    // The module hears the unload message while its commands still exist; the library is closed
    // only after its commands and linker marks are gone.
    module.entry(arx::kUnloadAppMsg, &module);
    // The module's handlers go away with it: never leave a command pointing into unloaded code.
    commands_.RemoveModule(module.name);
    linker_.Forget(&module);
    dlclose(module.handle);
}

void Host::UnloadAll() {
    // Last loaded, first unloaded; at exit locked modules go too.
    while (!modules_.empty()) {
        Unload(*modules_.back());
        modules_.pop_back();
    }
}

void Host::AddBuiltIn(const std::string& name, BuiltIn handler) {
    // Names are stored upper-case and matched ignoring case.
    builtIns_.emplace_back(platform::AsciiUpper(name), std::move(handler));
}

CommandResult Host::Run(std::string_view line) {
    const auto words = SplitCommandLine(line);
    // An empty line, or one whose first word begins with ';', is a comment and succeeds.
    if (words.empty() || words.front().front() == ';') {
        return CommandResult::Ok;
    }
    const std::string& name = words.front();
    const std::vector<std::string> args(words.begin() + 1, words.end());
    // Built-ins are tried first, so a module command with a built-in's name cannot be reached by
    // that name.
    for (const auto& [builtInName, handler] : builtIns_) {
        if (EqualsIgnoreAsciiCase(builtInName, name)) {
            return handler(args);
        }
    }
    if (const CommandEntry* command = commands_.Lookup(name)) {
        // Module commands accept no arguments on the command line.
        if (!args.empty()) {
            Print(command->globalName + " takes no arguments.");
            return CommandResult::Failed;
        }
        // The handler runs to completion before Run returns.
        command->handler();
        return CommandResult::Ok;
    }
    Print("Unknown command \"" + platform::AsciiUpper(name) + "\".  Press F1 for help.");
    return CommandResult::Unknown;
}

void Host::AddStandardBuiltIns() {
    // Prints the usage text and yields Failed.
    auto usage = [this](const char* text) {
        Print(std::string("Usage: ") + text);
        return CommandResult::Failed;
    };
    AddBuiltIn("APPLOAD", [this, usage](const std::vector<std::string>& args) {
        if (args.size() != 1) {
            return usage("APPLOAD <module file>");
        }
        std::string error;
        if (!LoadModule(args[0], &error)) {
            Print(error);
            return CommandResult::Failed;
        }
        Print(fs::path(args[0]).filename().string() + " successfully loaded.");
        return CommandResult::Ok;
    });
    AddBuiltIn("ARXUNLOAD", [this, usage](const std::vector<std::string>& args) {
        if (args.size() != 1) {
            return usage("ARXUNLOAD <module name>");
        }
        std::string error;
        // Timing covers the whole of UnloadModule, the module's unload handler included.
        const auto start = std::chrono::steady_clock::now();
        if (!UnloadModule(args[0], &error)) {
            Print(error);
            return CommandResult::Failed;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        // How long the module kept the host waiting: a module must let go promptly.
        Print(args[0] + " successfully unloaded. (" + std::to_string(took.count()) + " ms)");
        return CommandResult::Ok;
    });
    AddBuiltIn("CMDLIST", [this](const std::vector<std::string>& args) {
        for (const auto& e : commands_.Entries()) {
            // An optional first argument keeps only entries of that group, ignoring case.
            if (!args.empty() && !EqualsIgnoreAsciiCase(args[0], e.group)) {
                continue;
            }
            Print(e.group + "  " + e.globalName + "  " + e.localName + "  " + FormatFlags(e.flags));
        }
        return CommandResult::Ok;
    });
    AddBuiltIn("OPEN", [this, usage](const std::vector<std::string>& args) {
        if (args.size() != 1) {
            return usage("OPEN <drawing file>");
        }
        std::string error;
        if (!documents_.Open(args[0], &error)) {
            Print(error);
            return CommandResult::Failed;
        }
        Print("Opened " + args[0]);
        return CommandResult::Ok;
    });
    AddBuiltIn("QSAVE", [this](const std::vector<std::string>&) {
        std::string error;
        const fs::path saved = documents_.SaveActive(&error);
        Print(saved.empty() ? error : "Saved " + saved.string());
        return saved.empty() ? CommandResult::Failed : CommandResult::Ok;
    });
    AddBuiltIn("CLOSE", [this](const std::vector<std::string>&) {
        const fs::path closed = documents_.CloseActive();
        Print(closed.empty() ? std::string("No drawing is open.") : "Closed " + closed.string());
        return closed.empty() ? CommandResult::Failed : CommandResult::Ok;
    });
    AddBuiltIn("DOCS", [this](const std::vector<std::string>&) {
        for (const auto& doc : documents_.Documents()) {
            Print(doc.string());
        }
        return CommandResult::Ok;
    });
    AddBuiltIn("FINDFILE", [this, usage](const std::vector<std::string>& args) {
        if (args.size() != 1) {
            return usage("FINDFILE <name>");
        }
        const auto found = support_.Find(args[0]);
        Print(found ? found->string() : "Cannot find " + args[0] + " on the support path.");
        return found ? CommandResult::Ok : CommandResult::Failed;
    });
    AddBuiltIn("WCMATCH", [this, usage](const std::vector<std::string>& args) {
        if (args.size() != 2) {
            return usage("WCMATCH <text> <pattern>");
        }
        Print(WcMatch(args[0], args[1]) ? "T" : "nil");
        return CommandResult::Ok;
    });
    // QUIT and EXIT only return Quit; the caller decides what quitting means.
    AddBuiltIn("QUIT", [](const std::vector<std::string>&) { return CommandResult::Quit; });
    AddBuiltIn("EXIT", [](const std::vector<std::string>&) { return CommandResult::Quit; });
}

// Double quotes toggle quoting and are dropped, and whitespace inside them stays in the word.
// Examples: OPEN "my file.dwg" gives OPEN and my file.dwg; a"b c"d gives one word, ab cd.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // Setting inWord on a quote makes "" produce an empty word rather than none.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace tolva::host
