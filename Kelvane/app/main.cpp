#include "Kelvane/app/application.h"
#include "Kelvane/app/mac_workspace_mode.h"
#include "Kelvane/app/process_setup.h"
#include "Kelvane/app/single_instance.h"
#include "Kelvane/base/command_line.h"
#include "Kelvane/diagnostics/audio_test.h"
#include "Kelvane/diagnostics/permission_report.h"
#include "Kelvane/diagnostics/pipeline_test.h"
#include "Kelvane/diagnostics/self_test.h"
#include "platform/core/broken_pipe.h"

#include <cstdio>
#include <cstdlib>
#include <span>

int main(int argc, char **argv)
{
    // A dead X server or a closed log pipe is met as a failed write, so a
    // clip being written is still finished.
    BrokenPipe::failWritesInstead();
    const std::span<char *const> arguments(argv, static_cast<std::size_t>(argc));

    switch (CommandLine::action(arguments)) {
    case CommandLineAction::selfTest:
        SelfTest::runAndExit();
    case CommandLineAction::pipelineTest:
        PipelineTest::runAndExit(arguments);
    case CommandLineAction::audioTest:
        AudioTest::runAndExit(arguments);
    case CommandLineAction::permissions:
        PermissionReport::runAndExit();
    case CommandLineAction::version:
        std::printf("%.*s\n", int(CommandLine::versionLine().size()), CommandLine::versionLine().data());
        std::exit(0);
    case CommandLineAction::help:
        std::printf("%.*s\n", int(CommandLine::usageText().size()), CommandLine::usageText().data());
        std::exit(0);
    case CommandLineAction::startApplication:
        break;
    }

    ProcessSetup::prepare();
    // Before the instance rule: a relaunched copy with no display must not
    // stop the running one only to fail itself.
    if (const std::optional<QString> problem = ProcessSetup::displayProblem(argc, argv)) {
        std::fprintf(stderr, "%s\n", qPrintable(*problem));
        return 1;
    }
    SingleInstance::enforce(arguments);
    MacWorkspaceMode::initialize(arguments);
    return runApplication(argc, argv, MacWorkspaceMode::isEnabled());
}
