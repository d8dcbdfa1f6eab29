// Feeds one input as an update package: opens it and extracts every entry into a folder of its
// own. Beyond not crashing: nothing appears beside that folder, and no symbolic link inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/package_reader.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Sandbox() {
    static const fs::path root = [] {
        fs::path made = fs::temp_directory_path() / ("tolva-package-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path package = Sandbox() / "update.zip";
    const fs::path into = Sandbox() / "install";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tolva::package::PackageReader reader;
    tolva::package::Failure failure;
    if (reader.Open(package, &failure)) {
        for (int i = 0; i < reader.EntryCount(); ++i) {
            (void)reader.Extract(i, into, &failure);
        }
    }
    reader.Close();
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(Sandbox(), ec)) {
        const std::string name = item.path().filename().string();
        if (name != "update.zip" && name != "install") {
            std::abort();  // written outside the destination
        }
    }
    for (auto it = fs::recursive_directory_iterator(into, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_symlink()) {
            std::abort();
        }
    }
    fs::remove_all(into, ec);
    return 0;
}
