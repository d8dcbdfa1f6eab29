#pragma once
// The "current resource module": which module's string table and pictures the UI loads from.
// The host installs its own at start; the plug-in switches to its own while it works
// (ZyUtPushResource). Main thread only.
#include <map>
#include <string>
#include <string_view>

namespace tolva::platform {

struct ResourceModule {
    std::string name;
    std::map<int, std::string> strings;  // string table: id -> UTF-8 text
    std::string imagePrefix;             // where its pictures live (a Qt resource prefix)
};

[[nodiscard]] const ResourceModule* CurrentResourceModule();
// Makes `module` current (may be null) and returns the one that was.
const ResourceModule* SetCurrentResourceModule(const ResourceModule* module);
// Text `id` of the current module, or `fallback` when the module or the id is missing.
[[nodiscard]] std::string LoadResString(int id, std::string_view fallback);

}  // namespace tolva::platform
