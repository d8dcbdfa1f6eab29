// Stand-in for the product's outside programs (QarnUpdateStart, QarnLoader): it only records how
// it was started, one line per start, and does nothing else. The line goes to
// "outside-programs.log" beside the program, or to the file $TOLVA_OUTSIDE_LOG names.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::filesystem::path SelfPath(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::absolute(argv0, ec) : self;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    (void)gmtime_r(&now, &utc);
    char text[32] = {};
    (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path self = SelfPath(argv[0]);
    const char* named = std::getenv("TOLVA_OUTSIDE_LOG");
    const std::filesystem::path log = named != nullptr && *named != '\0'
                                          ? std::filesystem::path(named)
                                          : self.parent_path() / "outside-programs.log";
    std::string line = self.filename().string() + " started " + UtcNow() + " in " +
                       std::filesystem::current_path().string() + " with:";
    for (int i = 1; i < argc; ++i) {
        line += std::string(" ") + argv[i];
    }
    line += "\n";
    std::FILE* out = std::fopen(log.c_str(), "a");
    if (out == nullptr) {
        std::perror(log.c_str());
        return 1;
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
