/*
 * Runs a table of argument lists and two optional settings through the decision, which is expected
 * to be true when the exact, case-sensitive flag is present or either setting is true.
 */
#include "Kelvane/app/mac_workspace_mode.h"

#include "tests/support/argument_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MacWorkspaceMode, Decision)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::optional<bool> preview;
        std::optional<bool> publicRelease;
        bool expected;
    };
    const Case cases[] = {
        {{"ombrix"}, std::nullopt, std::nullopt, false},
        {{"ombrix", "--relaunched", "--workspace-preview"}, std::nullopt, false, true},
        {{"ombrix", "--workspace-preview"}, false, false, true},
        {{"ombrix"}, true, false, true},
        {{"ombrix"}, std::nullopt, true, true},
        {{"ombrix"}, false, std::nullopt, false},
        {{"ombrix"}, false, true, true},
        {{"ombrix", "--Workspace-Preview"}, std::nullopt, std::nullopt, false},
    };
    // A copy, because the table is const: the pointers are made from strings that can be written
    // and that live until decide returns.
    for (auto c : cases) {
        auto pointers = argumentPointers(c.arguments);
        EXPECT_EQ(MacWorkspaceMode::decide(pointers, c.preview, c.publicRelease), c.expected);
    }
}
