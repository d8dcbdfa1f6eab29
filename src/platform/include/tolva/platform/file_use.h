#pragma once
// "Is this file in use?": what Windows answered by refusing to delete, rename or overwrite a file
// another program holds open. Callers ask before touching a user's file and fail the same way.
#include <filesystem>

namespace tolva::platform {

// True when another open description of the file exists (another program, or another descriptor
// of this one), probed with a write lease. A missing file, a link, or a file the lease cannot be
// asked for (not ours, a file system without leases) counts as not in use.
[[nodiscard]] bool IsOpenElsewhere(const std::filesystem::path& path);

}  // namespace tolva::platform
