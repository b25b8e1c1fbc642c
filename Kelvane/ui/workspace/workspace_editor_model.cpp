/*
 * Feeds the editor page's picker and decides which clip the editor shows. A change of the clip
 * list rebuilds the choices and then the selection; a change of the editor URL redoes the
 * selection alone. Both paths meet in updateSelection(), which looks the URL up in the choices and
 * signals just what differs.
 */
#include "workspace_editor_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_store.h"

WorkspaceClipChoices::WorkspaceClipChoices(QObject *parent)
    : QAbstractListModel(parent)
{ }

int WorkspaceClipChoices::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant WorkspaceClipChoices::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Choice &choice = m_choices[index.row()];
    switch (role) {
    case titleRole:
    case Qt::DisplayRole:
        return choice.title;
    case urlRole:
        return choice.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> WorkspaceClipChoices::roleNames() const
{
    return {{titleRole, "title"}, {urlRole, "url"}};
}

int WorkspaceClipChoices::indexOf(const QUrl &url) const
{
    if (url.isEmpty())
        return 0;
    return m_rows.value(url, -1);
}

void WorkspaceClipChoices::assign(QList<Choice> choices)
{
    // An unchanged list skips the reset, which would make attached views rebuild their rows.
    if (choices == m_choices)
        return;
    const bool countChanges = choices.size() != m_choices.size();
    beginResetModel();
    m_choices = std::move(choices);
    // Row 0 stays out of the hash because indexOf() answers an empty URL itself. If rows 1 and 3
    // share a URL, 3 is inserted first and 1 then overwrites it.
    m_rows.clear();
    m_rows.reserve(m_choices.size());
    // The first of equal URLs wins, as the editor shows the first such clip.
    for (qsizetype row = m_choices.size() - 1; row >= 1; --row)
        m_rows.insert(m_choices[row].url, int(row));
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

WorkspaceEditorModel::WorkspaceEditorModel(QObject *parent)
    : QObject(parent)
    , m_choices(new WorkspaceClipChoices(this))
{
    // Puts the no-clip entry in place before a model is set, so index 0 is valid from the start.
    listChanged();
}

void WorkspaceEditorModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    connect(&model->clips(), &ClipStore::clipsChanged, this, &WorkspaceEditorModel::listChanged);
    Q_EMIT appModelChanged();
    listChanged();
}

void WorkspaceEditorModel::setEditorURL(const QUrl &url)
{
    if (m_editorURL == url)
        return;
    m_editorURL = url;
    Q_EMIT editorURLChanged();
    updateSelection();
}

QUrl WorkspaceEditorModel::urlAt(int index) const
{
    // Covers the -1 that selectedIndex takes for an unlisted URL.
    if (index < 0 || index >= m_choices->count())
        return {};
    return m_choices->choices()[index].url;
}

void WorkspaceEditorModel::listChanged()
{
    QList<WorkspaceClipChoices::Choice> choices {{emptyTitle(), QUrl()}};
    if (m_model) {
        const QList<Clip> &clips = m_model->clips().clips();
        choices.reserve(clips.size() + 1);
        for (const Clip &clip : clips)
            choices.append({Formatters::isolated(clip.displayName()), clip.url});
    }
    m_choices->assign(std::move(choices));
    // Has to follow assign(), as the lookup uses the new rows.
    updateSelection();
}

void WorkspaceEditorModel::updateSelection()
{
    const int index = m_choices->indexOf(m_editorURL);
    // Index 0 (no URL) and -1 (unlisted URL) both show nothing. If a clip moves from row 1 to row
    // 2, the index is announced but the shown URL is not. m_editorURL is left as it is, so a clip
    // listed again under that URL is shown again.
    const QUrl shown = index > 0 ? m_editorURL : QUrl();
    if (index != m_selectedIndex) {
        m_selectedIndex = index;
        Q_EMIT selectedIndexChanged();
    }
    if (shown != m_shownURL) {
        m_shownURL = shown;
        Q_EMIT shownURLChanged();
    }
}
