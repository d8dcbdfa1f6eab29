/*
 * Tests ReadUpgradeAnswer, which fills an UpgradeInfo from an upgrade answer whose rs payload may
 * be an object or a JSON string, along with the version helpers IsNewerVersion and
 * LeadingVersionNumber. The cases check that both payload forms read alike, that state is reset
 * before reading while absent keys keep their earlier values, and that versions compare by their
 * leading number alone.
 */
#include <gtest/gtest.h>

#include "models/upgrade_info.h"

namespace tolva {
namespace {

TEST(UpgradeAnswer, PayloadAsObjectOrAsTextReadsTheSame) {
    const std::string payload =
        R"({"beta": 1, "forced": 0, "latestVersion": "3.1.7", "upgradeUrl": "https://u/p.zip"})";
    // The payload with every quote escaped, so it can sit inside a JSON string as the text form of
    // rs. It holds no backslashes, so quotes are all that need escaping.
    std::string quoted;
    for (const char c : payload) {
        if (c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    UpgradeInfo asObject;
    UpgradeInfo asText;
    ASSERT_TRUE(ReadUpgradeAnswer(
        R"({"state": true, "code": "0", "message": "new", "rs": )" + payload + "}", asObject));
    ASSERT_TRUE(ReadUpgradeAnswer(
        R"({"state": true, "code": "0", "message": "new", "rs": ")" + quoted + "\"}", asText));
    for (const UpgradeInfo* info : {&asObject, &asText}) {
        EXPECT_TRUE(info->state);
        EXPECT_EQ(info->code, "0");
        EXPECT_EQ(info->message, "new");
        EXPECT_EQ(info->beta, 1);
        EXPECT_EQ(info->forced, 0);
        EXPECT_EQ(info->latestVersion, "3.1.7");
        EXPECT_EQ(info->upgradeUrl, "https://u/p.zip");
    }
}

TEST(UpgradeAnswer, StateIsClearedFirstAndAbsentKeysKeepTheirValues) {
    UpgradeInfo info;
    info.state = true;
    info.latestVersion = "3.0";
    info.upgradeUrl = "https://u/old.zip";
    struct Case {
        const char* answer;
        bool result;
    };
    // After each answer, latestVersion, upgradeUrl and forced must be unchanged. forced is never
    // set in this test, so 1 is the value a fresh UpgradeInfo holds.
    const Case cases[] = {
        {R"({"state": false})", false},
        {R"({"code": "0"})", false},
        {"<html>proxy</html>", false},
        {R"({"state": true, "rs": "not json"})", false},
        {R"({"state": true, "rs": "[1]"})", false},
        {R"({"state": true})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // state is set to true before every call, so a false afterwards shows ReadUpgradeAnswer
        // cleared it, even when the read fails.
        info.state = true;
        EXPECT_EQ(ReadUpgradeAnswer(c.answer, info), c.result);
        EXPECT_EQ(info.state, c.result);
        EXPECT_EQ(info.latestVersion, "3.0");
        EXPECT_EQ(info.upgradeUrl, "https://u/old.zip");
        EXPECT_EQ(info.forced, 1);
    }
}

TEST(UpgradeAnswer, VersionsCompareByTheirLeadingNumberOnly) {
    struct Case {
        const char* offered;
        const char* downloaded;
        bool newer;
    };
    // Only the leading number of each string counts, so "3.0.2" against "3.0.1" is 3.0 against 3.0
    // and is not newer. A lead of 0.0015 counts as newer but 0.0005 does not. A leading space is
    // skipped, "1e1" reads as 10, and a leading letter reads as no number.
    const Case cases[] = {
        {"3.1", "", true},        {"3.0.2", "3.0.1", false}, {"3.1", "3.0.9", true},
        {"3.0", "3.0", false},    {"2.9", "3.0", false},     {"3.0015", "3.0", true},
        {"3.0005", "3.0", false}, {"V3.1", "", false},       {" 4", "3.5", true},
        {"1e1", "9", true},       {"", "", false},           {"abc", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNewerVersion(c.offered, c.downloaded), c.newer)
            << c.offered << " against " << c.downloaded;
    }
    EXPECT_DOUBLE_EQ(LeadingVersionNumber("3.0.1234"), 3.0);
    EXPECT_DOUBLE_EQ(LeadingVersionNumber("-2.5x"), -2.5);
}

}  // namespace
}  // namespace tolva
