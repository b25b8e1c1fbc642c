#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class AppModel;

// The editor page's clip picker: "Choose a recording" (no URL), then one
// entry per listed clip in the store's order, titled with the file name
// without its extension and carrying the clip's URL. Main thread. (Not
// final: QML derives from it.)
class WorkspaceClipChoices : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by WorkspaceEditorModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role { titleRole = Qt::UserRole + 1, urlRole };

    struct Choice
    {
        QString title;
        QUrl url;

        bool operator==(const Choice &) const = default;
    };

    explicit WorkspaceClipChoices(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_choices.size()); }
    const QList<Choice> &choices() const { return m_choices; }
    // The first entry carrying `url`; 0 (the no-clip entry) for an empty
    // URL, -1 when no entry carries it.
    int indexOf(const QUrl &url) const;

    void assign(QList<Choice> choices);

Q_SIGNALS:
    void countChanged();

private:
    QList<Choice> m_choices;
    QHash<QUrl, int> m_rows;
};

// The workspace's "Quick Editor" page: its texts, the clip picker over the
// library, and which clip the embedded editor shows: the shell's editor URL
// while the library lists a clip there, else none (the empty state). A
// clip deleted or renamed while shown turns it to none at once; the shell
// keeps the stale URL. Main thread.
class WorkspaceEditorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // The shell's editor URL; empty: none.
    Q_PROPERTY(QUrl editorURL READ editorURL WRITE setEditorURL NOTIFY editorURLChanged FINAL)
    Q_PROPERTY(WorkspaceClipChoices *choices READ choices CONSTANT FINAL)
    // The picker's entry for the editor URL; -1 for a URL no clip has.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged FINAL)
    // The clip the editor shows; empty: the empty state. Announced only
    // when it changes, so the editor is rebuilt only for another clip.
    Q_PROPERTY(QUrl shownURL READ shownURL NOTIFY shownURLChanged FINAL)
    Q_PROPERTY(bool showsEditor READ showsEditor NOTIFY shownURLChanged FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT FINAL)
    Q_PROPERTY(QString pickerTitle READ pickerTitle CONSTANT FINAL)
    Q_PROPERTY(QString libraryButtonTitle READ libraryButtonTitle CONSTANT FINAL)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT FINAL)
    Q_PROPERTY(QString emptySymbol READ emptySymbol CONSTANT FINAL)
    Q_PROPERTY(QString emptyMessage READ emptyMessage CONSTANT FINAL)
    Q_PROPERTY(int minimumPlayerHeight READ minimumPlayerHeight CONSTANT FINAL)

public:
    explicit WorkspaceEditorModel(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    // Set once; follows that model's library from then on.
    void setAppModel(AppModel *model);
    QUrl editorURL() const { return m_editorURL; }
    void setEditorURL(const QUrl &url);

    WorkspaceClipChoices *choices() const { return m_choices; }
    int selectedIndex() const { return m_selectedIndex; }
    QUrl shownURL() const { return m_shownURL; }
    bool showsEditor() const { return !m_shownURL.isEmpty(); }

    static QString title() { return QStringLiteral("Quick Editor"); }
    static QString subtitle() { return QStringLiteral("Trim your clip, play the selection and export. Originals stay intact."); }
    static QString pickerTitle() { return QStringLiteral("Recording"); }
    static QString libraryButtonTitle() { return QStringLiteral("Open Library"); }
    static QString emptyTitle() { return QStringLiteral("Choose a recording"); }
    static QString emptySymbol() { return QStringLiteral("film"); }
    static QString emptyMessage() { return QStringLiteral("Open a clip from your Library to start trimming."); }
    static int minimumPlayerHeight() { return 380; }

    // The URL an entry carries; empty for the no-clip entry and outside the list.
    Q_INVOKABLE QUrl urlAt(int index) const;

Q_SIGNALS:
    void appModelChanged();
    void editorURLChanged();
    void selectedIndexChanged();
    void shownURLChanged();

private:
    void listChanged();
    void updateSelection();

    QPointer<AppModel> m_model;
    QUrl m_editorURL;
    WorkspaceClipChoices *m_choices; // child
    int m_selectedIndex = 0;
    QUrl m_shownURL;
};
