#pragma once

#include "Kelvane/clips/clip.h"
#include "Kelvane/clips/clip_sort.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AppModel;

// The clip library window's state and its list: the clips of the store in
// the organizer's sections for the search text and the sort, one row per
// clip; the selection and the one row being renamed with its draft name;
// the summary bar's texts and the empty state's hint.
//
// Rows carry their section as a key ("<generation>:<index>", new on every
// rebuild, so a view's section labels never keep a stale section); the
// section's title, symbol, count and kind come from section(key). The list
// is rebuilt on every change of the clips, the metadata, the search or the
// sort. Main thread.
class ClipLibraryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged FINAL)
    // An index into sortTitles (the order of ClipSort's cases).
    Q_PROPERTY(int sort READ sortIndex WRITE setSortIndex NOTIFY sortChanged FINAL)
    Q_PROPERTY(QStringList sortTitles READ sortTitles CONSTANT FINAL)
    Q_PROPERTY(QStringList sortSymbols READ sortSymbols CONSTANT FINAL)
    Q_PROPERTY(QUrl selection READ selection NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QUrl renamingClip READ renamingClip NOTIFY renamingClipChanged FINAL)
    Q_PROPERTY(QString draftName READ draftName WRITE setDraftName NOTIFY draftNameChanged FINAL)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged FINAL)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString countText READ countText NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString ofText READ ofText NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY emptyHintChanged FINAL)
    Q_PROPERTY(QString noResultsTitle READ noResultsTitle NOTIFY searchTextChanged FINAL)
    Q_PROPERTY(QString openFolderHelp READ openFolderHelp CONSTANT FINAL)
    // What opening the folder or a row's reveal could not do, and what to do
    // instead; empty: nothing to say.
    Q_PROPERTY(QString fileNotice READ fileNotice NOTIFY fileNoticeChanged FINAL)

public:
    // What the window shows.
    enum Content { Empty, NoResults, List };
    Q_ENUM(Content)

    enum Role {
        ClipRole = Qt::UserRole + 1,
        UrlRole,
        SectionRole,
        // The last row of a section that another section follows.
        EndsSectionRole,
        IsSelectedRole,
        IsRenamingRole,
    };

    explicit ClipLibraryModel(QObject *parent = nullptr);
    ~ClipLibraryModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    int sortIndex() const;
    void setSortIndex(int index);
    ClipSort sort() const { return m_sort; }
    static QStringList sortTitles();
    static QStringList sortSymbols();

    const QUrl &selection() const { return m_selection; }
    const QUrl &renamingClip() const { return m_renamingClip; }
    const QString &draftName() const { return m_draftName; }
    void setDraftName(const QString &name);

    Content content() const { return m_content; }
    int visibleCount() const { return int(m_rows.size()); }
    QString countText() const;
    QString ofText() const;
    QString sizeText() const;
    const QString &emptyHint() const { return m_emptyHint; }
    QString noResultsTitle() const;
    static QString openFolderHelp();

    const QList<ClipSection> &sections() const { return m_sections; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A section by its rows' key: title, symbol, count, isFavorites (the
    // favourites' kind, whatever a game is called). Empty for an old key.
    Q_INVOKABLE QVariantMap section(const QString &key) const;

    // Lists the folder again (each time the window is shown).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void select(const QUrl &clip);
    // The row of `clip` shows the rename field with its display name.
    Q_INVOKABLE void beginRename(const QUrl &clip);
    // Renames the clip to the draft through the store; a renamed clip
    // becomes the selection. Rename mode ends either way.
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void cancelRename();
    // Creates the clips folder when missing and opens it; when no file
    // manager opens it, fileNotice says what to do instead.
    Q_INVOKABLE void openClipsFolder();
    const QString &fileNotice() const { return m_fileNotice; }
    // A row's file action ended with `text` (empty: it worked).
    Q_INVOKABLE void showFileNotice(const QString &text);
    Q_INVOKABLE void dismissFileNotice() { showFileNotice({}); }

Q_SIGNALS:
    void appModelChanged();
    void searchTextChanged();
    void sortChanged();
    void selectionChanged();
    void renamingClipChanged();
    void draftNameChanged();
    void contentChanged();
    void summaryChanged();
    void emptyHintChanged();
    void fileNoticeChanged();

private:
    struct Row
    {
        Clip clip;
        int section;
        bool endsSection;
    };

    void rebuild();
    void updateEmptyHint();
    void setSelection(const QUrl &clip);
    void setRenamingClip(const QUrl &clip);
    // Announces a change of a flag role on the rows of these clips.
    void flagChanged(const QUrl &a, const QUrl &b, int role);
    int sectionIndex(const QString &key) const;

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_observations;
    QString m_searchText;
    ClipSort m_sort = ClipSort::newest;
    QUrl m_selection;
    QUrl m_renamingClip;
    QString m_draftName;
    QList<ClipSection> m_sections;
    std::vector<Row> m_rows;
    quint64 m_generation = 0;
    Content m_content = Empty;
    QString m_countText;
    QString m_ofText;
    QString m_sizeText;
    QString m_emptyHint;
    QString m_fileNotice;
};
