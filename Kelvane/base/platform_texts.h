#pragma once

#include <QString>

#include <array>
#include <string_view>

// The system's own texts that name macOS, or explain a mechanism only macOS
// has, next to what stands in their place on Linux. Code shows `onLinux`;
// `original` stays here so the two can be read side by side.
namespace PlatformTexts {

struct Text
{
    std::string_view original;
    std::string_view onLinux;

    QString shown() const { return QString::fromUtf8(onLinux.data(), qsizetype(onLinux.size())); }
};

// Words replaced wherever they occur in a text.
inline constexpr std::array words {
    Text {"macOS", "Linux"},
    Text {"this Mac", "this computer"},
    Text {"your Mac", "your computer"},
    Text {"Show in Finder", "Show in File Manager"},
    Text {"Finder", "File Manager"},
    Text {"System Settings", "system settings"},
    Text {"the Dock", "the taskbar"},
    Text {"a menu bar app", "a tray app"},
    Text {"the menu bar", "the tray"},
    // At the start of a sentence it reads "Screen capture".
    Text {"Screen Recording", "screen capture"},
};

// The usage text ("--help"): the same lines with the words above.
inline constexpr Text usage {"Ombrix \u2014 a replay buffer for macOS.\n"
                             "\n"
                             "Ombrix normally runs as a menu bar app with no arguments.\n"
                             "\n"
                             "Options:\n"
                             "  --self-test      Verify that this Mac can encode and write clips\n"
                             "  --audio-test     Measure system audio capture for 15 seconds\n"
                             "  --pipeline-test  Run the real capture pipeline and report the buffer\n"
                             "  --permissions    Report Screen Recording status without prompting\n"
                             "  --version        Print the version\n"
                             "  --help           Show this message",
    "Ombrix \u2014 a replay buffer for Linux.\n"
    "\n"
    "Ombrix normally runs as a tray app with no arguments.\n"
    "\n"
    "Options:\n"
    "  --self-test      Verify that this computer can encode and write clips\n"
    "  --audio-test     Measure system audio capture for 15 seconds\n"
    "  --pipeline-test  Run the real capture pipeline and report the buffer\n"
    "  --permissions    Report screen capture status without prompting\n"
    "  --version        Print the version\n"
    "  --help           Show this message"};

// A notification action.
inline constexpr Text showInFinder {"Show in Finder", "Show in File Manager"};

// The clip library's "Open Clips Folder" help.
inline constexpr Text revealClipsFolder {"Reveal the clips folder in Finder", "Reveal the clips folder in File Manager"};

// Capture and detection errors, and the capture engine's failure reason.
inline constexpr Text captureTargetsNeedPermission {
    "Allow Screen Recording before refreshing capture targets.", "Allow screen capture before refreshing capture targets."};
inline constexpr Text gameWindowsNeedPermission {
    "Allow Screen Recording in Capture before checking game windows.", "Allow screen capture in Capture before checking game windows."};
inline constexpr Text capturePermissionNeeded {"Screen Recording permission is needed", "Screen capture permission is needed"};

// The application model's permission texts (status line, save refusal).
inline constexpr Text permissionNeeded {"Screen Recording permission needed", "Screen capture permission needed"};
inline constexpr Text permissionNeededFirst {"Screen Recording permission is needed first.", "Screen capture permission is needed first."};

// System audio comes from the default output's monitor, not from a stream
// scoped to a display.
inline constexpr Text systemAudioRunning {"System audio stream running (display-scoped)", "System audio stream running (default output)"};

// "--audio-test" verdicts: the sound server takes the place of the screen
// capture framework, and a stream routed to another output that of a
// virtual audio device.
inline constexpr Text audioStalled {"Audio delivery stalled.\n\nBuffers arrived and then stopped, which is the same pattern that\n"
                                    "produced a 1.3-second audio track in a 30-second clip. This is\n"
                                    "ScreenCaptureKit's own behaviour: nothing else is running here.",
    "Audio delivery stalled.\n\nBuffers arrived and then stopped, which is the same pattern that\n"
    "produced a 1.3-second audio track in a 30-second clip. This is\n"
    "the sound server's own behaviour: nothing else is running here."};

inline constexpr Text noAudioAtAll {"No audio at all.\n\nScreenCaptureKit never delivered a single buffer. Either nothing was\n"
                                    "playing, or the system output is routed somewhere it cannot observe \u2014\n"
                                    "a virtual device such as VB-Cable or Audio Routing Kit set as the\n"
                                    "default output would do exactly this.",
    "No audio at all.\n\nThe sound server never delivered a single buffer. Either nothing was\n"
    "playing, or the sound goes to an output other than the default one \u2014\n"
    "an application moved to another output (the Playback tab of\n"
    "pavucontrol shows where each stream plays) would do exactly this."};

// "--permissions" verdicts: X11 has no recorded grant tied to a code
// signature; capture needs an X11 session and a connection the X server
// trusts to read the screen. The first Linux text is followed by the reason.
inline constexpr Text permissionNotGranted {
    "Screen Recording is not granted for this build.\n\nIf System Settings already lists Ombrix as "
    "switched on, that entry\nbelongs to a different build. macOS ties the grant to a build's code\n"
    "signature, so to it a rebuilt app is a different app wearing the same\nname.\n\n"
    "Fix: System Settings > Privacy & Security > Screen & System Audio\n"
    "Recording, select Ombrix, click the - button to remove it, then\n"
    "reopen Ombrix and grant access once.",
    "Screen capture is not available in this session.\n\nOmbrix captures the screen through an X11 display: log in to an X11\n"
    "session (on the login screen, choose a session whose name ends in\n"
    "\"on Xorg\" or \"X11\"), or run Ombrix where DISPLAY names a running\nX server. The reason given:"};

inline constexpr Text permissionWorking {"Screen Recording is granted and working.", "Screen capture is granted and working."};

inline constexpr Text permissionNotWorking {"Screen Recording is granted, but this process started before the\n"
                                            "grant and macOS does not extend it retroactively.\n\nQuit and reopen Ombrix.",
    "The X server accepts this process, but it refused to hand out the\n"
    "screen picture: an untrusted connection (such as one forwarded with\n"
    "ssh -X) may not read the screen.\n\nQuit and reopen Ombrix in the desktop session itself."};

// The screen-capture prompt and the About window.
inline constexpr Text permissionExplanation {
    "Ombrix records your screen into a buffer that lives only in memory, and writes a file only when you press the hotkey. "
    "Your recordings stay on this Mac unless you choose to share them.",
    "Ombrix records your screen into a buffer that lives only in memory, and writes a file only when you press the hotkey. "
    "Your recordings stay on this computer unless you choose to share them."};
inline constexpr Text openSystemSettings {"Open System Settings", "Open system settings"};
// The prompt's note once a request did not take. macOS keeps a grant per
// build, so an older build's entry can stand in the way; X11 has no list to
// tidy: the check found no X11 display this session lets Ombrix capture.
inline constexpr Text grantDidNotTake {"Already see Ombrix switched on in that list? That entry belongs to an older build. "
                                       "Select it, click **\u2212** to remove it, then quit and reopen Ombrix.",
    "The check found no X11 display to capture: this is a Wayland session, or no X server answers. Log in to an X11 session "
    "(its name ends in \"on Xorg\" or \"X11\"), or start Ombrix where DISPLAY names a running X server, then click Check Again."};
inline constexpr Text aboutDescription {"A free, open-source replay buffer for macOS.", "A free, open-source replay buffer for Linux."};
inline constexpr Text clipsStayLocal {
    "Clips stay on your Mac, in a folder you choose", "Clips stay on your computer, in a folder you choose"};

// The tray panel footer's shortcut texts, shown beside its rows: keys the
// panel takes while it has the focus.
inline constexpr Text settingsShortcut {"\u2318,", "Ctrl+,"};
inline constexpr Text quitShortcut {"\u2318Q", "Ctrl+Q"};

// The Games pane's note on Wine game windows.
inline constexpr Text sessionDetectionNote {
    "Uses game-window titles with your existing Screen Recording access. No extra permission is requested. Wine windows need "
    "confirmation; manual buffering still starts only when you choose.",
    "Uses game-window titles with your existing screen capture access. No extra permission is requested. Wine windows need "
    "confirmation; manual buffering still starts only when you choose."};

// The General pane's notification warning. Notifications count as allowed
// here when a notification service answers, so the warning says none does.
inline constexpr Text notificationsTurnedOff {
    "Notifications are turned off for Ombrix in System Settings.", "No notification service answers, so Ombrix can't show notifications."};

// The login item is an autostart entry: no approval step, and where the
// program lies does not matter; what can fail is writing the entry.
inline constexpr Text loginItemUpdateFailed {"Couldn't update the login item. Try moving Ombrix to your Applications folder.",
    "Couldn't update the login item. Check that your autostart folder can be written."};

// The Sharing pane's clipboard help without compression (Messages is a
// macOS application).
inline constexpr Text pasteAfterSaving {
    "Paste into Discord, Messages, or Finder right after saving.", "Paste into Discord, a chat app, or File Manager right after saving."};

// The codec help of the Recording and Sharing panes. HEVC records only on a
// graphics card that encodes it, and the copy for sharing is H.264 by
// default: Chromium, and the chat apps built on it, cannot play HEVC here.
inline constexpr Text recordingHevcHelp {"Smaller files, best for modern Macs and Apple devices.",
    "Smaller files, best with a graphics card that encodes HEVC; without one, H.264 is recorded."};
inline constexpr Text sharingHevcHelp {
    "Noticeably better picture at the same file size. Plays everywhere on Apple devices and in Discord's app.",
    "Noticeably better picture at the same file size, but some browsers and apps can't play it."};

// The editor's hint under its share row: Share asks the desktop for an
// application to open the file with.
inline constexpr Text shareHint {
    "AirDrop and available apps appear in Share. For WhatsApp or Discord, copy the file and paste it into your chat.",
    "Apps that can open the file appear in Share. For WhatsApp or Discord, copy the file and paste it into your chat."};

// The Appearance pane's icons card.
inline constexpr Text themedIcons {"The menu-bar and Dock icons follow your theme. The pinned Dock icon keeps its colors after you quit.",
    "The tray and taskbar icons follow your theme. The pinned taskbar icon keeps its colors after you quit."};

// Wine game windows: Whisky is a macOS Wine wrapper; here the same kind
// covers Wine, Proton, Lutris and Bottles. The stored key stays "whisky".
inline constexpr Text wineSessionsHeader {"Cloud & Whisky / Wine sessions", "Cloud & Wine / Proton sessions"};
inline constexpr Text detectWineWindows {"Detect Whisky / Wine game windows", "Detect Wine / Proton game windows"};
inline constexpr Text wineGame {"Whisky / Wine game", "Wine / Proton game"};
inline constexpr Text wineKind {"Whisky / Wine", "Wine / Proton"};
inline constexpr Text wineWindowsRefreshed {"Game windows refreshed. Whisky windows need confirmation before automatic detection.",
    "Game windows refreshed. Wine windows need confirmation before automatic detection."};
// The GeForce NOW window note: fullscreen Spaces are macOS's.
inline constexpr Text geforceNowAppWindowNote {
    "For versions that play games in the main app window. Includes the GeForce NOW launcher and menus, and works across fullscreen "
    "Spaces. Your Buffering setting still applies; Manual mode starts by hand.",
    "For versions that play games in the main app window. Includes the GeForce NOW launcher and menus, and works across workspaces "
    "and fullscreen windows. Your Buffering setting still applies; Manual mode starts by hand."};

// The Shortcuts pane's footer: the keys are grabbed from the X server, which
// asks for no permission.
inline constexpr Text shortcutsFooter {
    "Ombrix registers these with the window server directly, so it does not need Accessibility access and "
    "never sees any other key you press. Leave one empty to disable it.",
    "Ombrix registers these with the X server directly, so it needs no special access and never sees any other key you press. Leave "
    "one empty to disable it."};

// "--permissions": no bundle and no recorded grant here; the program's
// application ID, its executable and whether the X display lets it in.
inline constexpr Text reportIdentifier {"Bundle identifier : ", "Application ID    : "};
inline constexpr Text reportNoIdentifier {"(not bundled)", "(none)"};
inline constexpr Text reportPath {"Bundle path       : ", "Program path      : "};
inline constexpr Text reportGrant {"Recorded grant    : ", "Display access    : "};

// The microphone control's Details: a note on work in progress and on the
// capture session becomes what the user can rely on.
inline constexpr Text microphoneDetails {
    "Off by default. This preview mixes microphone and system sound into one audio track; separate tracks "
    "and a live level meter are still pending. Opened identifies the input session, not proof of an "
    "audible signal.",
    "Off by default. The microphone and system sound are mixed into one audio track. \"Opened\" means the input device is open, not "
    "that it picks up sound."};

// The microphone control when access is refused (only a sandbox can refuse
// it here): the desktop's settings keep the microphone under Privacy.
inline constexpr Text microphoneRefused {"Microphone access was refused. Enable Ombrix under Privacy & Security › Microphone.",
    "Microphone access was refused. Enable Ombrix under system settings › Privacy › Microphone."};

// The workspace's sidebar caption and top-bar caption.
inline constexpr Text recorderCaption {"MACOS RECORDER", "LINUX RECORDER"};
inline constexpr Text nativeRecorder {"Native macOS recorder", "Native Linux recorder"};

// Every text above, so checks can go over the whole table.
inline constexpr std::array texts {&usage, &showInFinder, &revealClipsFolder, &captureTargetsNeedPermission, &gameWindowsNeedPermission,
    &capturePermissionNeeded, &permissionNeeded, &permissionNeededFirst, &systemAudioRunning, &audioStalled, &noAudioAtAll,
    &permissionNotGranted, &permissionWorking, &permissionNotWorking, &permissionExplanation, &openSystemSettings, &aboutDescription,
    &clipsStayLocal, &settingsShortcut, &quitShortcut, &sessionDetectionNote, &notificationsTurnedOff, &loginItemUpdateFailed,
    &pasteAfterSaving, &recordingHevcHelp, &sharingHevcHelp, &shareHint, &themedIcons, &wineSessionsHeader, &detectWineWindows, &wineGame,
    &wineKind, &wineWindowsRefreshed, &geforceNowAppWindowNote, &shortcutsFooter, &reportIdentifier, &reportNoIdentifier, &reportPath,
    &reportGrant, &microphoneDetails, &microphoneRefused, &recorderCaption, &nativeRecorder};

} // namespace PlatformTexts
