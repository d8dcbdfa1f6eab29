/*
 * Tests ApplyCloudIni, which reads an optional Cloud.ini into a CCloudMgr and returns whether
 * automatic updating is on. With no file it returns true and stores nothing. With a file, the
 * [Cloud] section's AUTOUPDATE key decides the result, and AUTHLINK and DEBUG are stored even when
 * they are empty. SetSetting's return value shows whether a key was already stored: -1 if it was.
 */
#include <gtest/gtest.h>

#include "frame/frame.h"
#include "session/cloud_mgr.h"
#include "temp_dir.h"

namespace tolva::frame {
namespace {

using testing_support::TempDir;

TEST(CloudIni, NoFileLeavesUpdatesOnAndStoresNothing) {
    CCloudMgr mgr;
    EXPECT_TRUE(ApplyCloudIni(std::nullopt, mgr));
    // Nothing stored: the first value stored later still counts.
    EXPECT_EQ(mgr.SetSetting("AUTHLINK", "x"), 1);
    EXPECT_EQ(mgr.SetSetting("DEBUG", "1"), 2);
}

TEST(CloudIni, AutoUpdateFollowsTheKeyWhenTheFileExists) {
    const struct {
        const char* content;
        bool autoUpdate;
    } cases[] = {
        {"[Cloud]\nAUTOUPDATE=1\n", true},
        {"[Cloud]\nAUTOUPDATE=0\n", false},
        {"[Cloud]\nDEBUG=1\n", false},  // a file without the key turns updating off
        {"", false},
        {"[Cloud]\nautoupdate = 7 days\n", true},
        {"[Other]\nAUTOUPDATE=1\n", false},
        {"[cloud]\r\nAUTOUPDATE=2\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        CCloudMgr mgr;
        EXPECT_EQ(ApplyCloudIni(dir.Write("Cloud.ini", c.content), mgr), c.autoUpdate);
    }
}

TEST(CloudIni, CopiesAuthlinkAndDebugOnly) {
    TempDir dir;
    CCloudMgr mgr;
    const auto ini = dir.Write("Cloud.ini",
                               "[Cloud]\nAUTHLINK=\nDEBUG=2\nSHOWSERVERFAILMESSAGE=TRUE\n"
                               "BETA=1\n");
    (void)ApplyCloudIni(ini, mgr);
    EXPECT_EQ(mgr.GetSetting("DEBUG"), "2");
    EXPECT_EQ(mgr.DebugLevel(), 2);
    EXPECT_EQ(mgr.GetSetting("AUTHLINK"), "");
    // Present but empty is still stored: a later value does not replace it.
    EXPECT_EQ(mgr.SetSetting("AUTHLINK", "http://elsewhere"), -1);
    EXPECT_EQ(mgr.GetSetting("SHOWSERVERFAILMESSAGE"), "");
    EXPECT_EQ(mgr.GetSetting("BETA"), "");
}

TEST(CloudIni, MissingKeysAreStoredEmpty) {
    TempDir dir;
    CCloudMgr mgr;
    (void)ApplyCloudIni(dir.Write("Cloud.ini", "[Cloud]\n"), mgr);
    // A bare [Cloud] section still stores DEBUG as empty, so this later value is refused and
    // DebugLevel stays 0.
    EXPECT_EQ(mgr.SetSetting("DEBUG", "3"), -1);
    EXPECT_EQ(mgr.DebugLevel(), 0);
}

TEST(CloudIni, LongValuesAreCutLikeTheProfileBuffer) {
    TempDir dir;
    CCloudMgr mgr;
    const std::string longLink = "http://" + std::string(300, 'a');
    (void)ApplyCloudIni(dir.Write("Cloud.ini", "[Cloud]\nAUTHLINK=" + longLink + "\n"), mgr);
    EXPECT_EQ(mgr.GetSetting("AUTHLINK"), longLink.substr(0, 259));
}

}  // namespace
}  // namespace tolva::frame
