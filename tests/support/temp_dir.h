#pragma once
// A folder of the test's own, removed with everything in it when the test ends.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::testing_support {

class TempDir {
public:
    // A new folder under the system's temporary folder, named after the running test. mkdtemp
    // makes it unique, so parallel test processes and a test's several folders never share one.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
    // Writes `content` to `relative` below the folder, making the folders on the way.
    std::filesystem::path Write(const std::string& relative, std::string_view content) const;

private:
    std::filesystem::path path_;
};

}  // namespace tolva::testing_support
