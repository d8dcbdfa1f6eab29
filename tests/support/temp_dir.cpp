/*
 * Makes a uniquely named folder for the running test under the system temporary folder and removes
 * it recursively on destruction; Write puts files below it. When creation fails, the test gets a
 * non-fatal failure and Path stays empty, and the destructor then skips removal.
 */
#include "temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

namespace tolva::testing_support {

namespace fs = std::filesystem;

namespace {

// Well below NAME_MAX with the random suffix, and short enough for paths built inside.
constexpr std::size_t kMaxNameLength = 100;

std::string FolderName() {
    std::string name = "tolva";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name += std::string("-") + info->test_suite_name() + "-" + info->name();
    }
    // Parameterised gtest names contain '/', which is replaced so the name stays one path part:
    // Sync/P and Run/0 give tolva-Sync_P-Run_0-XXXXXX.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    name.resize(std::min(name.size(), kMaxNameLength));
    return name + "-XXXXXX";
}

}  // namespace

TempDir::TempDir() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / FolderName()).string();
    if (ec) {
        ADD_FAILURE() << "no temporary folder: " << ec.message();
        return;
    }
    // mkdtemp replaces the six X's in place in the string's buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

fs::path TempDir::Write(const std::string& relative, std::string_view content) const {
    auto file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

}  // namespace tolva::testing_support
