/*
 * Turns the process arguments into the mode to run by exact match on the first one after the
 * program name, and looks up the flags that refine it among all that follow the name.
 */
#include "Kelvane/base/command_line.h"

#include "Kelvane/base/platform_texts.h"
#include "platform/core/build_info.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace CommandLine {

CommandLineAction action(std::span<char *const> arguments)
{
    // The list may be empty or hold a null, and a string_view must not be built from null.
    if (arguments.size() < 2 || !arguments[1])
        return CommandLineAction::startApplication;
    static constexpr std::array<std::pair<std::string_view, CommandLineAction>, 7> table {{
        {"--self-test", CommandLineAction::selfTest},
        {"--pipeline-test", CommandLineAction::pipelineTest},
        {"--audio-test", CommandLineAction::audioTest},
        {"--permissions", CommandLineAction::permissions},
        {"--version", CommandLineAction::version},
        {"--help", CommandLineAction::help},
        {"-h", CommandLineAction::help},
    }};
    const std::string_view first = arguments[1];
    for (const auto &[name, result] : table) {
        if (first == name)
            return result;
    }
    return CommandLineAction::startApplication;
}

bool hasFlag(std::span<char *const> arguments, std::string_view flag)
{
    // subspan must not start past the end, so an empty list starts at 0 instead of 1.
    return std::ranges::any_of(arguments.subspan(std::min<std::size_t>(1, arguments.size())),
        [flag](const char *argument) { return argument && flag == argument; });
}

std::string_view versionLine()
{
    // Static, so the returned view stays valid after the call.
    static const std::string line = "Ombrix " + BuildInfo::shortVersionString().value_or("1.0.0");
    return line;
}

std::string_view usageText()
{
    return PlatformTexts::usage.onLinux;
}

} // namespace CommandLine
