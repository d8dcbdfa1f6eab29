/*
 * Checks the logger. Each level function formats a line with a millisecond timestamp and a
 * one-letter level and hands it to the current sink. SetSink installs a sink and returns the one
 * it replaced. A file sink written from several threads must keep lines whole and keep the file
 * unreadable by other users.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "temp_dir.h"

namespace tolva::log {
namespace {

TEST(Log, LinesCarryTimeAndLevelAndReachTheSink) {
    std::vector<std::string> lines;
    auto previous = SetSink([&](Level, std::string_view line) { lines.emplace_back(line); });
    Warning("server access fail");
    // The previous sink is restored before Error, which is why only the Warning line is captured.
    SetSink(previous);
    Error("dropped: no sink of ours any more");
    ASSERT_EQ(lines.size(), 1U);
    // "YYYY-MM-DD hh:mm:ss.mmm W text"
    ASSERT_GE(lines[0].size(), 26U);
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][19], '.');
    EXPECT_EQ(lines[0].substr(24), "W server access fail");
}

TEST(Log, FileSinkKeepsLinesWholeAcrossThreads) {
    testing_support::TempDir dir;
    const auto file = dir.Path() / "cloud.log";
    auto previous = SetSink(FileSink(file));
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                Info("thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    SetSink(previous);
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        EXPECT_NE(line.find(" I thread "), std::string::npos) << line;
    }
    EXPECT_EQ(count, 400);
    // The log file must carry no read permission for other users.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

}  // namespace
}  // namespace tolva::log
