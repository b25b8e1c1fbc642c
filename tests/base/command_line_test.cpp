/*
 * Checks how the command line picks an action, how a single flag is found, and the exact shape of
 * the usage and version texts. The argument tests build a vector of strings, turn it into pointers
 * with argumentPointers and hand those over, program name first. An unknown first argument is no
 * error: it starts the application.
 */
#include "Kelvane/base/command_line.h"

#include "tests/support/argument_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST(CommandLine, OnlyTheFirstArgumentChoosesTheAction)
{
    struct Case
    {
        std::vector<std::string> arguments;
        CommandLineAction expected;
    };
    const std::string longArgument(100000, 'x');
    // Matching is by whole argument and case-sensitive, so a trailing blank, a stray byte or
    // capitals fall back to startApplication. An empty first argument still takes the first place:
    // the "--self-test" after it is not looked at.
    const Case cases[] = {
        {{"ombrix"}, CommandLineAction::startApplication},
        {{"ombrix", "--self-test"}, CommandLineAction::selfTest},
        {{"ombrix", "--pipeline-test", "--single-stream"}, CommandLineAction::pipelineTest},
        {{"ombrix", "--audio-test", "--with-video"}, CommandLineAction::audioTest},
        {{"ombrix", "--permissions"}, CommandLineAction::permissions},
        {{"ombrix", "--version", "--help"}, CommandLineAction::version},
        {{"ombrix", "--help"}, CommandLineAction::help},
        {{"ombrix", "-h"}, CommandLineAction::help},
        {{"ombrix", "--help", "--self-test"}, CommandLineAction::help},
        {{"ombrix", "--SELF-TEST"}, CommandLineAction::startApplication},
        {{"ombrix", "--relaunched"}, CommandLineAction::startApplication},
        {{"ombrix", "--workspace-preview"}, CommandLineAction::startApplication},
        {{"ombrix", "", "--self-test"}, CommandLineAction::startApplication},
        {{"ombrix", longArgument}, CommandLineAction::startApplication},
        {{"ombrix", "--self-test\xff"}, CommandLineAction::startApplication},
        {{"ombrix", "--self-test "}, CommandLineAction::startApplication},
    };
    // Taken by value, so argumentPointers gets a modifiable vector that lives until the check is
    // done.
    for (auto c : cases) {
        auto pointers = argumentPointers(c.arguments);
        // The first row has no second element to print, and the cut at 40 characters keeps the
        // 100000-character argument out of a failure message.
        EXPECT_EQ(CommandLine::action(pointers), c.expected) << (c.arguments.size() > 1 ? c.arguments[1].substr(0, 40) : "");
    }
}

TEST(CommandLine, AFlagCountsOnlyAfterTheProgramNameAndWhole)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool expected;
    };
    // Unlike the action, a flag may stand anywhere after the program name. In the second row
    // "--with-video" is itself in the program's place and does not count.
    const Case cases[] = {
        {{}, false},
        {{"--with-video"}, false},
        {{"ombrix", "--audio-test"}, false},
        {{"ombrix", "--audio-test", "--with-video"}, true},
        {{"ombrix", "--with-video", "--audio-test"}, true},
        {{"ombrix", "--audio-test", "--with-video-please"}, false},
        {{"ombrix", "--audio-test", "--WITH-VIDEO"}, false},
    };
    for (auto c : cases) {
        auto pointers = argumentPointers(c.arguments);
        EXPECT_EQ(CommandLine::hasFlag(pointers, "--with-video"), c.expected) << c.arguments.size();
    }
}

TEST(CommandLine, UsageTextKeepsItsShapeAndSize)
{
    const std::string text(CommandLine::usageText());
    // 449 bytes in the original wording; "this computer" is 5 bytes longer
    // than "this Mac", "Linux" as long as "macOS", "a tray app" 4 bytes
    // shorter than "a menu bar app", "screen capture" 2 shorter than
    // "Screen Recording".
    EXPECT_EQ(text.size(), 448u);
    EXPECT_EQ(text.find("Ombrix \u2014 a replay buffer for Linux.\n"), 0u);
    // The text ends on a letter, so whoever prints it has to add the newline.
    EXPECT_EQ(text.back(), 'e');

    std::istringstream lines(text);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        // With start position 0, rfind matches only at the beginning of the line. For a name of 11
        // characters such as "--self-test", the blank is found at index 13 and the description
        // must begin at index 19.
        if (line.rfind("  --", 0) != 0)
            continue;
        ++options;
        // Descriptions start in column 20: two blanks, the name padded to 17.
        EXPECT_EQ(line.find_first_not_of(' ', line.find(' ', 2)), 19u) << line;
    }
    EXPECT_EQ(options, 6);
    EXPECT_EQ(text.find("-h "), std::string::npos); // accepted, not listed
}

TEST(CommandLine, VersionLine)
{
    EXPECT_EQ(CommandLine::versionLine(), "Ombrix 1.0.0");
}
