/*
 * Checks which switch texts parse to true, false or no value, and pins the version and identifier
 * the build carries.
 */
#include "platform/core/build_info.h"

#include <gtest/gtest.h>

TEST(BuildInfo, ParsesSwitchValues)
{
    struct Case
    {
        const char *text;
        std::optional<bool> expected;
    };
    // Letter case does not matter, but the whole text must match: "ONN" gives no value, not true.
    const Case cases[] = {
        {"", std::nullopt},
        {"ON", true},
        {"on", true},
        {"TRUE", true},
        {"1", true},
        {"OFF", false},
        {"false", false},
        {"0", false},
        {"maybe", std::nullopt},
        {"ONN", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BuildInfo::parseSwitch(c.text), c.expected) << c.text;
}

TEST(BuildInfo, CarriesTheProjectVersionAndIdentifier)
{
    EXPECT_EQ(BuildInfo::shortVersionString(), std::optional<std::string>("1.0.0"));
    EXPECT_EQ(BuildInfo::bundleIdentifier(), "app.kelvane.Kelvane");
}
