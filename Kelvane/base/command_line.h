#pragma once

#include <span>
#include <string_view>

// What the first command-line argument asks for. Only element 1 decides;
// everything after it is left to the mode that reads it.
enum class CommandLineAction {
    selfTest,
    pipelineTest,
    audioTest,
    permissions,
    version,
    help,
    startApplication,
};

namespace CommandLine {

CommandLineAction action(std::span<char *const> arguments);

// Whether `flag` is one of the arguments after the program's name (the
// options that refine a mode: "--with-video", "--relaunched" ...).
bool hasFlag(std::span<char *const> arguments, std::string_view flag);

// "Ombrix <version>" without the line feed.
std::string_view versionLine();

// The usage text, without its final line feed.
std::string_view usageText();

} // namespace CommandLine
