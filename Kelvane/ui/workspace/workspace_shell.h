#pragma once

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/ui/settings/settings_section.h"
#include "platform/core/enum_text.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace WorkspaceValues {
Q_NAMESPACE
QML_ELEMENT

// The workspace's pages, in the order of the sidebar; the raw value is the
// page's title there.
enum class WorkspacePage { capture, library, editor, settings };
Q_ENUM_NS(WorkspacePage)

} // namespace WorkspaceValues

using WorkspaceValues::WorkspacePage;

template<> struct RawValues<WorkspacePage>
{
    static constexpr std::array cases {
        std::pair {WorkspacePage::capture, std::string_view("Capture")},
        std::pair {WorkspacePage::library, std::string_view("Library")},
        std::pair {WorkspacePage::editor, std::string_view("Quick Editor")},
        std::pair {WorkspacePage::settings, std::string_view("Settings")},
    };
};

QString rawValue(WorkspacePage page);
// Exact and case-sensitive: "library" is no page.
std::optional<WorkspacePage> workspacePageFromRawValue(const QString &raw);
// The view that shows a page.
QUrl workspacePageUrl(WorkspacePage page);

// The workspace's navigation: the page shown, the clip the editor page
// shows and the section the settings page opens at. One per workspace view,
// living as long as it; nothing is stored. Every change goes through the
// transitions below. Main thread.
class WorkspaceShell : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // Asked to bring the workspace window forward for the open-clips request.
    Q_PROPERTY(ShellContext *context READ context WRITE setContext NOTIFY contextChanged FINAL)
    // Set by the builder, once: inside the game overlay.
    Q_PROPERTY(bool isGameOverlay READ isGameOverlay WRITE setIsGameOverlay NOTIFY isGameOverlayChanged FINAL)
    Q_PROPERTY(WorkspaceValues::WorkspacePage page READ page NOTIFY pageChanged FINAL)
    Q_PROPERTY(QString pageName READ pageName NOTIFY pageChanged FINAL)
    Q_PROPERTY(int pageIndex READ pageIndex NOTIFY pageChanged FINAL)
    Q_PROPERTY(QUrl pageUrl READ currentPageUrl NOTIFY pageChanged FINAL)
    // The editor and settings pages are this view's own and take the shell.
    Q_PROPERTY(bool isOwnPage READ isOwnPage NOTIFY pageChanged FINAL)
    // Empty: none.
    Q_PROPERTY(QUrl editorURL READ editorURL NOTIFY editorURLChanged FINAL)
    Q_PROPERTY(SettingsValues::MacSettingsSection settingsSection READ settingsSection NOTIFY settingsSectionChanged FINAL)
    Q_PROPERTY(QStringList pageTitles READ pageTitles CONSTANT FINAL)
    // The settings page's heading.
    Q_PROPERTY(QString settingsTitle READ settingsTitle CONSTANT FINAL)
    Q_PROPERTY(QString settingsSubtitle READ settingsSubtitle CONSTANT FINAL)

public:
    explicit WorkspaceShell(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    ShellContext *context() const { return m_context; }
    void setContext(ShellContext *context);
    bool isGameOverlay() const { return m_isGameOverlay; }
    void setIsGameOverlay(bool value);

    WorkspacePage page() const { return m_page; }
    QString pageName() const { return rawValue(m_page); }
    int pageIndex() const;
    QUrl currentPageUrl() const { return workspacePageUrl(m_page); }
    bool isOwnPage() const { return m_page == WorkspacePage::editor || m_page == WorkspacePage::settings; }
    QUrl editorURL() const { return m_editorURL; }
    MacSettingsSection settingsSection() const { return m_settingsSection; }
    static QStringList pageTitles();
    static QString settingsTitle() { return QStringLiteral("Settings"); }
    static QString settingsSubtitle() { return QStringLiteral("Your defaults for every recording."); }

    // The builder's values: the page by its raw value (any other text keeps
    // capture) and the editor's clip (empty: none).
    Q_INVOKABLE void begin(const QString &pageName, const QUrl &editorURL);

    // A sidebar item: the editor without a clip takes the newest one.
    void selectPage(WorkspacePage page);
    // The sidebar's item by its index; outside the list nothing happens.
    Q_INVOKABLE void selectPageIndex(int index);
    Q_INVOKABLE void openLibrary();
    // The capture page's settings shortcut: the recording section.
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openEditor(const QUrl &url);
    // The top bar's palette button.
    Q_INVOKABLE void openAppearanceSettings();
    // The editor page's picker.
    Q_INVOKABLE void chooseEditorClip(const QUrl &url);

    // The view was shown: outside the overlay, the model's open-clips
    // request shows this workspace's library from now on. Once the
    // workspace is gone the request goes back to the opener that was
    // installed before.
    Q_INVOKABLE void appear();

Q_SIGNALS:
    void appModelChanged();
    void contextChanged();
    void isGameOverlayChanged();
    void pageChanged();
    void editorURLChanged();
    void settingsSectionChanged();

private:
    void setPage(WorkspacePage page);
    void setEditorURL(const QUrl &url);
    void setSettingsSection(MacSettingsSection section);
    // The open-clips request while this workspace is installed.
    void showLibraryForOpenClips();

    QPointer<AppModel> m_model;
    QPointer<ShellContext> m_context;
    bool m_isGameOverlay = false;
    WorkspacePage m_page = WorkspacePage::capture;
    QUrl m_editorURL;
    MacSettingsSection m_settingsSection = MacSettingsSection::general;
    // The opener found at the first install, run once this shell is gone.
    std::optional<std::function<void()>> m_previousOpener;
};
