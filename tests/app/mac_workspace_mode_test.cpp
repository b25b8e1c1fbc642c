#include "Kelvane/app/mac_workspace_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<char *> argv(std::vector<std::string> &storage)
{
    std::vector<char *> pointers;
    for (auto &s : storage)
        pointers.push_back(s.data());
    return pointers;
}

} // namespace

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
    for (auto c : cases) {
        auto pointers = argv(c.arguments);
        EXPECT_EQ(MacWorkspaceMode::decide(pointers, c.preview, c.publicRelease), c.expected);
    }
}
