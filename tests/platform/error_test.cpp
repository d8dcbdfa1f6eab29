/*
 * Checks the Error helpers and ReadWholeFile. Fail and FailErrno always return false and fill an
 * Error only when one is given. AddContext puts a prefix in front of the message. ReadWholeFile
 * replaces the output string only on success, and reports errno-style codes for a missing file, a
 * folder or a file over the size limit.
 */
#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "tolva/platform/error.h"
#include "tolva/platform/fd.h"

namespace tolva::platform {
namespace {

using testing_support::TempDir;

// A null Error pointer must be accepted by all three helpers without effect.
TEST(Error, FailFillsOnlyWhenGivenAndAlwaysReportsFalse) {
    EXPECT_FALSE(Fail(nullptr, "ignored"));
    EXPECT_FALSE(FailErrno(nullptr, "cannot open", "/x", ENOENT));
    AddContext(nullptr, "ignored");

    Error error;
    EXPECT_FALSE(FailErrno(&error, "cannot open", "/nowhere/a.dwg", ENOENT));
    EXPECT_EQ(error.code, ENOENT);
    // The message joins the text, the path and strerror's description of the code.
    EXPECT_EQ(error.message, "cannot open /nowhere/a.dwg: No such file or directory");
    AddContext(&error, "sign-in record");
    EXPECT_EQ(error.message,
              "sign-in record: cannot open /nowhere/a.dwg: No such file or directory");

    // A later failure replaces the whole value, code included.
    EXPECT_FALSE(Fail(&error, "unusable"));
    EXPECT_EQ(error.message, "unusable");
    EXPECT_EQ(error.code, 0);
}

TEST(Error, ReadWholeFileReadsPastOneBlockAndLeavesBytesOnFailure) {
    TempDir dir;
    // 20000 bytes of a varied pattern, so a read that stops after one block or loses bytes would
    // not match.
    std::string content(20000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    std::ofstream(dir.Path() / "f", std::ios::binary) << content;

    std::string bytes = "old";
    ASSERT_TRUE(ReadWholeFile(dir.Path() / "f", bytes));
    EXPECT_EQ(bytes, content);

    bytes = "old";
    Error error;
    EXPECT_FALSE(ReadWholeFile(dir.Path() / "missing", bytes, &error));
    EXPECT_EQ(bytes, "old");
    EXPECT_EQ(error.code, ENOENT);
    // The failure code is EISDIR, so opening the folder alone does not count as success.
    EXPECT_FALSE(ReadWholeFile(dir.Path(), bytes, &error));  // a folder
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_EQ(bytes, "old");

    // A limit: a longer file fails without being kept.
    EXPECT_FALSE(ReadWholeFile(dir.Path() / "f", bytes, content.size() - 1, &error));
    EXPECT_EQ(error.code, EFBIG);
    EXPECT_EQ(bytes, "old");
    ASSERT_TRUE(ReadWholeFile(dir.Path() / "f", bytes, content.size(), &error));
    EXPECT_EQ(bytes, content);
}

}  // namespace
}  // namespace tolva::platform
