#pragma once

#include "theme/product_icon.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ContinuousTimer;
class DesktopShortcut;
class SettingsStore;
struct AppearanceSettings;

// Keeps the application's icons in the user's palette: the running
// program's window icon, the taskbar helper's icon (through the appearance
// message) and the themed desktop shortcut. A burst of appearance changes
// ends in one refresh 0.18 s after the last; an icon is drawn only when its
// colours changed. Main thread.
class ApplicationIconController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DesktopShortcut *desktop READ desktopObject CONSTANT FINAL)
    Q_MOC_INCLUDE("Kelvane/app/desktop_shortcut.h")
    Q_PROPERTY(bool hasStarted READ hasStarted NOTIFY hasStartedChanged FINAL)

public:
    using ApplyDock = std::function<void(const ProductIconImage &image)>;
    using PublishDock = std::function<void(const AppearanceSettings &appearance)>;
    // What the folder chooser shows: its title, a message under it, the
    // accept button's label and the folder it opens in (empty: its own).
    struct FolderChoice
    {
        QString title {};
        QString message {};
        QString acceptLabel {};
        QUrl startFolder {};

        bool operator==(const FolderChoice &) const = default;
    };
    // Asks the user for a folder; `answer` gets the folder, or none when
    // cancelled.
    using FolderChooser = std::function<void(const FolderChoice &choice, std::function<void(std::optional<QUrl> folder)> answer)>;

    static constexpr std::chrono::milliseconds settleDelay {180};

    // `settings` must outlive the controller, which owns `desktop`. `target`
    // is the program the desktop shortcut starts. Nothing is drawn or
    // observed before start().
    ApplicationIconController(SettingsStore &settings, std::unique_ptr<DesktopShortcut> desktop, QString target, PublishDock publishDock,
        ApplyDock applyDock = defaultApplyDock(), QObject *parent = nullptr);
    ~ApplicationIconController() override;

    // Sets the application's window icon.
    static ApplyDock defaultApplyDock();

    DesktopShortcut &desktop() const { return *m_desktop; }
    const QString &target() const { return m_target; }
    const std::optional<ProductIconStyle> &lastStyle() const { return m_lastStyle; }
    const std::optional<ProductIconImage> &currentImage() const { return m_currentImage; }
    bool hasStarted() const { return m_hasStarted; }
    // A settled refresh is waiting.
    bool isUpdatePending() const;

    // Starts keeping the icons in step; only the first call does anything.
    void start();
    // Draws and hands on the icon when its style changed.
    void refresh();
    // Drops a waiting refresh and sends the current appearance to the helper.
    void flushDockAppearance();

    // Installed by the shell: the folder dialog the shortcut is created with.
    void setFolderChooser(FolderChooser chooser);
    // Lets the user choose the folder for the desktop shortcut and links it.
    Q_INVOKABLE void chooseDesktopFolder();

    // The folder the chooser opens in: the user's Desktop folder
    // (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop).
    static QUrl desktopFolder();
    // The chooser chooseDesktopFolder() shows.
    static FolderChoice desktopFolderChoice();

    // Tests shorten the settle delay.
    void setSettleDelay(std::chrono::nanoseconds delay) { m_settleDelay = delay; }

Q_SIGNALS:
    void hasStartedChanged();
    void lastStyleChanged();
    void currentImageChanged();

private:
    DesktopShortcut *desktopObject() const { return m_desktop.get(); }
    void scheduleRefresh();

    SettingsStore &m_settings;
    std::unique_ptr<DesktopShortcut> m_desktop;
    QString m_target;
    PublishDock m_publishDock;
    ApplyDock m_applyDock;
    FolderChooser m_chooseFolder;
    std::optional<ProductIconStyle> m_lastStyle;
    std::optional<ProductIconImage> m_currentImage;
    ContinuousTimer *m_updateTimer; // child
    std::chrono::nanoseconds m_settleDelay = settleDelay;
    bool m_hasStarted = false;
};
