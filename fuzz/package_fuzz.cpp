// Feeds one input as an update package and applies it over a small installation, as QarnStart
// does. Beyond not crashing: nothing appears beside the installation, no symbolic link inside it,
// no temporary left, and a run that did not succeed left the installation byte for byte as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "launcher/apply.h"
#include "package/staged_install.h"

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

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every path below `folder` with its type, mode, time and content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            std::abort();
        }
        if (S_ISLNK(st.st_mode)) {
            std::abort();  // no entry ever makes a link
        }
        if (tolva::package::IsStagingTemporary(it->path().filename().string())) {
            std::abort();  // a temporary outlived the run
        }
        // A folder's own time changes with every temporary made in it; its entries count.
        std::string entry = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            entry += " " + std::to_string(st.st_mtime);
            std::ifstream in(it->path(), std::ios::binary);
            entry.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        files[it->path().lexically_relative(folder).string()] = entry;
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path package = Sandbox() / "update.zip";
    const fs::path into = Sandbox() / "install";
    std::error_code ec;
    fs::remove_all(into, ec);
    Write(package, std::string(reinterpret_cast<const char*>(data), size));
    // What packages usually replace, in the case an installation has it.
    Write(into / "QarnLoader.exe", "old loader");
    Write(into / "Bin" / "QarnCloud.so", "old module");
    Write(into / "readme.txt", "old readme");
    const auto before = Snapshot(into);

    tolva::launcher::ApplyOptions options;
    options.maxSize = 64U << 20;  // an input may claim any size; the fuzzer's disk is small
    const auto result = tolva::launcher::ApplyPackage(package, into, {}, options);
    const auto after = Snapshot(into);
    if (!result.applied && after != before) {
        std::abort();  // a failed run changed the installation
    }
    for (const auto& item : fs::directory_iterator(Sandbox(), ec)) {
        const std::string name = item.path().filename().string();
        if (name != "update.zip" && name != "install") {
            std::abort();  // written outside the destination
        }
    }
    return 0;
}
