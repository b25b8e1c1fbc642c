/*
 * Holds the workspace's navigation state and turns requests from the sidebar, the shortcuts and
 * the model into changes of it. The public transitions end in three private setters for page,
 * editor clip and settings section, which store first, then signal, and stay silent when the value
 * is unchanged. Page names, titles and indexes are read from the one enum table, so they agree on
 * order. The appear() call hooks the shell into the model's open-clips request, which then comes
 * back as a jump to the library.
 */
#include "workspace_shell.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/clips/clip_store.h"

#include <algorithm>

QString rawValue(WorkspacePage page)
{
    return EnumText::toString(page);
}

std::optional<WorkspacePage> workspacePageFromRawValue(const QString &raw)
{
    return EnumText::fromString<WorkspacePage>(raw);
}

QUrl workspacePageUrl(WorkspacePage page)
{
    const auto view = [](const char *file) { return QUrl(QStringLiteral("qrc:/qt/qml/Ombrix/Views/") + QLatin1String(file)); };
    switch (page) {
    case WorkspacePage::capture:
        return view("MacCaptureWorkspaceView.qml");
    case WorkspacePage::library:
        return view("MacLibraryWorkspaceView.qml");
    case WorkspacePage::editor:
        return view("WorkspaceEditorPage.qml");
    case WorkspacePage::settings:
        return view("WorkspaceSettingsPage.qml");
    }
    // Reached only by a value outside the four enumerators; the result is an empty URL.
    return {};
}

WorkspaceShell::WorkspaceShell(QObject *parent)
    : QObject(parent)
{ }

void WorkspaceShell::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    m_model = model;
    Q_EMIT appModelChanged();
}

void WorkspaceShell::setContext(ShellContext *context)
{
    if (m_context == context)
        return;
    m_context = context;
    Q_EMIT contextChanged();
}

void WorkspaceShell::setIsGameOverlay(bool value)
{
    if (m_isGameOverlay == value)
        return;
    m_isGameOverlay = value;
    Q_EMIT isGameOverlayChanged();
}

int WorkspaceShell::pageIndex() const
{
    // This is the same sequence that pageTitles() and selectPageIndex() walk, so an index read
    // here can be passed back to select the same page.
    const auto cases = EnumText::allCases<WorkspacePage>();
    return int(std::ranges::find(cases, m_page) - cases.begin());
}

QStringList WorkspaceShell::pageTitles()
{
    QStringList titles;
    for (const WorkspacePage page : EnumText::allCases<WorkspacePage>())
        titles.append(rawValue(page));
    return titles;
}

void WorkspaceShell::begin(const QString &pageName, const QUrl &editorURL)
{
    setPage(workspacePageFromRawValue(pageName).value_or(WorkspacePage::capture));
    setEditorURL(editorURL);
}

void WorkspaceShell::selectPage(WorkspacePage page)
{
    // A clip already chosen is kept, so returning to the editor does not jump to a newer one. With
    // no model or an empty list the editor still opens, without a clip.
    if (page == WorkspacePage::editor && m_editorURL.isEmpty() && m_model) {
        // The list is newest first.
        const QList<Clip> &clips = m_model->clips().clips();
        if (!clips.isEmpty())
            setEditorURL(clips.first().url);
    }
    setPage(page);
}

void WorkspaceShell::selectPageIndex(int index)
{
    const auto cases = EnumText::allCases<WorkspacePage>();
    // The sign is tested before the cast to an unsigned type, where -1 would turn into a huge
    // index.
    if (index >= 0 && index < int(cases.size()))
        selectPage(cases[std::size_t(index)]);
}

void WorkspaceShell::openLibrary()
{
    setPage(WorkspacePage::library);
}

void WorkspaceShell::openSettings()
{
    // The section goes first, so whoever reacts to pageChanged already reads the section to open
    // at. openEditor() orders its clip and page the same way.
    setSettingsSection(MacSettingsSection::recording);
    setPage(WorkspacePage::settings);
}

void WorkspaceShell::openEditor(const QUrl &url)
{
    setEditorURL(url);
    setPage(WorkspacePage::editor);
}

void WorkspaceShell::openAppearanceSettings()
{
    setSettingsSection(MacSettingsSection::appearance);
    setPage(WorkspacePage::settings);
}

void WorkspaceShell::chooseEditorClip(const QUrl &url)
{
    setEditorURL(url);
}

void WorkspaceShell::appear()
{
    if (m_isGameOverlay || !m_model)
        return;
    // Appearing again must not make this shell its own fallback.
    if (!m_previousOpener)
        m_previousOpener = m_model->openClipsWindow();
    // The closure can outlive the shell, so it carries a guarded pointer and its own copy of the
    // earlier opener instead of reading members later. That opener may itself be an empty
    // function, hence the test before the call.
    m_model->setOpenClipsWindow([shell = QPointer<WorkspaceShell>(this), previous = *m_previousOpener] {
        if (shell)
            shell->showLibraryForOpenClips();
        else if (previous)
            previous();
    });
}

void WorkspaceShell::showLibraryForOpenClips()
{
    openLibrary();
    // The model does not bring anything forward: the window comes to the
    // front as the clips window would.
    if (m_context && !m_isGameOverlay)
        m_context->openWindow(QStringLiteral("workspace"));
}

void WorkspaceShell::setPage(WorkspacePage page)
{
    if (m_page == page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void WorkspaceShell::setEditorURL(const QUrl &url)
{
    if (m_editorURL == url)
        return;
    m_editorURL = url;
    Q_EMIT editorURLChanged();
}

void WorkspaceShell::setSettingsSection(MacSettingsSection section)
{
    if (m_settingsSection == section)
        return;
    m_settingsSection = section;
    Q_EMIT settingsSectionChanged();
}
