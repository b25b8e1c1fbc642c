#pragma once

// The root views of the windows, by URL: the shell opens them without
// knowing their types (the views sit above the shell, in Ombrix.Views).
namespace ShellViews {

inline constexpr const char *MenuBarPanel = "qrc:/qt/qml/Ombrix/Views/MenuBarPanel.qml";
inline constexpr const char *SettingsWindow = "qrc:/qt/qml/Ombrix/Views/SettingsWindow.qml";
inline constexpr const char *ClipLibraryView = "qrc:/qt/qml/Ombrix/Views/ClipLibraryView.qml";
inline constexpr const char *AboutView = "qrc:/qt/qml/Ombrix/Views/AboutView.qml";
inline constexpr const char *ClipPlayerLoader = "qrc:/qt/qml/Ombrix/Views/ClipPlayerLoader.qml";
inline constexpr const char *MacWorkspaceView = "qrc:/qt/qml/Ombrix/Views/MacWorkspaceView.qml";
inline constexpr const char *GameOverlayWorkspaceView = "qrc:/qt/qml/Ombrix/Views/GameOverlayWorkspaceView.qml";

} // namespace ShellViews
