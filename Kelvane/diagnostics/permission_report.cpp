/*
 * Reports the program's identity and its screen capture permission, then repeats the permission
 * check several times to show that it raises no dialog. Each attempt asks for the grant first and
 * tries a real capture only when that succeeds. The last attempt decides the closing message and
 * the exit status.
 */
#include "Kelvane/diagnostics/permission_report.h"

#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/shareable_content_provider.h"
#include "Kelvane/diagnostics/diagnostic_mode.h"
#include "platform/core/build_info.h"
#include "platform/screen/screen_capture_access.h"

#include <QFileInfo>

namespace PermissionReport {

namespace {

// The heading printed before the loop spells out the same number, so change both together.
constexpr int attempts = 5;

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString trueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool run()
{
    using DiagnosticMode::printLine;
    using namespace std::string_view_literals;
    printLine("Ombrix permission report\n"sv);
    const std::string_view identifier = BuildInfo::bundleIdentifier();
    printLine(PlatformTexts::reportIdentifier.shown()
        + (identifier.empty() ? PlatformTexts::reportNoIdentifier.shown()
                              : QString::fromUtf8(identifier.data(), qsizetype(identifier.size()))));
    // On Linux this link points to the running executable, however it was started.
    printLine(PlatformTexts::reportPath.shown() + QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    printLine(PlatformTexts::reportGrant.shown() + yesNo(ScreenCaptureAccess::preflight().has_value()));
    printLine("\nRunning the automatic check 5 times (this must stay silent):"sv);

    // Overwritten by each attempt: four failures followed by a success count as working.
    std::expected<void, ScreenError> grant;
    bool capture = false;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        grant = ScreenCaptureAccess::preflight();
        // The screen is read only when the preflight allows it.
        capture = grant && ShareableContentProvider::verifyAccess().has_value();
        printLine(QStringLiteral("  %1. grant=%2 capture=%3").arg(attempt).arg(trueFalse(grant.has_value()), trueFalse(capture)));
    }

    printLine(""sv);
    // The missing grant is tested first, because error() may be read only when there is no value.
    if (!grant)
        printLine(PlatformTexts::permissionNotGranted.shown() + u' ' + grant.error().description());
    else if (!capture)
        printLine(PlatformTexts::permissionNotWorking.shown());
    else
        printLine(PlatformTexts::permissionWorking.shown());
    printLine("\nNo permission dialog should have appeared while this ran."sv);
    return grant && capture;
}

} // namespace

void runAndExit()
{
    DiagnosticMode::runAndExit(DiagnosticMode::Output::buffered, [] { return run() ? 0 : 1; });
}

} // namespace PermissionReport
