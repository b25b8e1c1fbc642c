#pragma once

#include "Kelvane/clips/clip.h"
#include "Kelvane/clips/clip_sort.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AppModel;

// The workspace's library page: the search, favourites filter and sort that
// choose the organizer's sections, the rename target with its draft, what
// the page shows instead of clips, the summary line and the store's error.
//
// The list flattens the sections into rows for a lazy view: an eyebrow row
// per titled section, then the section's clips in rows of `columns` cards.
// The column count comes from the page's width and the density's spacing;
// a change of width that keeps the count only widens the cards. The rows are
// worked out again on every change of the clips, the metadata or the page's
// choices; a result equal to the last one leaves the view's rows alone.
// Main thread.
class LibraryPageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged FINAL)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY favoritesOnlyChanged FINAL)
    // An index into sortTitles (the order of ClipSort's cases).
    Q_PROPERTY(int sort READ sortIndex WRITE setSortIndex NOTIFY sortChanged FINAL)
    Q_PROPERTY(QStringList sortTitles READ sortTitles CONSTANT FINAL)
    // "All clips" (index 0, favoritesOnly false), "Favorites" (index 1).
    Q_PROPERTY(QStringList filterTitles READ filterTitles CONSTANT FINAL)
    // Empty while no card shows the rename field.
    Q_PROPERTY(QUrl renaming READ renaming NOTIFY renamingChanged FINAL)
    Q_PROPERTY(QString draftName READ draftName WRITE setDraftName NOTIFY draftNameChanged FINAL)
    // The grid's width (the page's less its margins) and the density's spacing.
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing NOTIFY layoutChanged FINAL)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged FINAL)
    Q_PROPERTY(qreal cardWidth READ cardWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged FINAL)
    Q_PROPERTY(QString noMatchTitle READ noMatchTitle NOTIFY favoritesOnlyChanged FINAL)
    Q_PROPERTY(QString storageError READ storageError NOTIFY storageErrorChanged FINAL)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString countText READ countText NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY summaryChanged FINAL)

    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT FINAL)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT FINAL)
    Q_PROPERTY(QString searchAccessibleName READ searchAccessibleName CONSTANT FINAL)
    Q_PROPERTY(QString clearSearchHelp READ clearSearchHelp CONSTANT FINAL)
    Q_PROPERTY(QString openFolderTitle READ openFolderTitle CONSTANT FINAL)
    // What opening the folder or a card's reveal could not do, and what to
    // do instead; empty: nothing to say.
    Q_PROPERTY(QString fileNotice READ fileNotice NOTIFY fileNoticeChanged FINAL)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT FINAL)
    Q_PROPERTY(QString firstReplayTitle READ firstReplayTitle CONSTANT FINAL)
    Q_PROPERTY(QString firstReplayMessage READ firstReplayMessage CONSTANT FINAL)
    Q_PROPERTY(QString noMatchMessage READ noMatchMessage CONSTANT FINAL)

public:
    // What the page shows below its toolbar.
    enum Content { Loading, FirstReplay, NoMatch, Clips };
    Q_ENUM(Content)

    enum RowKind { EyebrowRow, CardsRow };
    Q_ENUM(RowKind)

    enum Role {
        KindRole = Qt::UserRole + 1,
        // An eyebrow row's text: "<title> · <count>".
        EyebrowRole,
        // A cards row's clips, as Clip values, left to right.
        ClipsRole,
        // Where in a cards row the clip being renamed is; -1 when elsewhere.
        RenamingColumnRole,
    };

    static constexpr qreal minimumCardWidth = 250;
    static constexpr qreal maximumCardWidth = 440;

    explicit LibraryPageModel(QObject *parent = nullptr);
    ~LibraryPageModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    const QString &search() const { return m_search; }
    void setSearch(const QString &text);
    bool favoritesOnly() const { return m_favoritesOnly; }
    void setFavoritesOnly(bool only);
    int sortIndex() const;
    void setSortIndex(int index);
    ClipSort sort() const { return m_sort; }
    static QStringList sortTitles();
    static QStringList filterTitles();

    const QUrl &renaming() const { return m_renaming; }
    const QString &draftName() const { return m_draftName; }
    void setDraftName(const QString &name);

    qreal availableWidth() const { return m_width; }
    void setAvailableWidth(qreal width);
    int spacing() const { return m_spacing; }
    void setSpacing(int spacing);
    int columns() const { return columnsFor(m_width, m_spacing); }
    qreal cardWidth() const { return cardWidthFor(m_width, m_spacing); }
    // As many columns of at least 250 as fit `width` with `spacing` between
    // them; at least one.
    static int columnsFor(qreal width, int spacing);
    // The columns share the width, up to 440 each; a page narrower than one
    // column gets a card of its own width.
    static qreal cardWidthFor(qreal width, int spacing);

    Content content() const { return m_content; }
    QString noMatchTitle() const;
    QString storageError() const;
    int shownCount() const { return m_shownCount; }
    const QString &countText() const { return m_countText; }
    const QString &sizeText() const { return m_sizeText; }

    static QString title();
    static QString subtitle();
    static QString searchPlaceholder();
    static QString searchAccessibleName();
    static QString clearSearchHelp();
    static QString openFolderTitle();
    static QString loadingText();
    static QString firstReplayTitle();
    static QString firstReplayMessage();
    static QString noMatchMessage();

    const QList<ClipSection> &sections() const { return m_sections; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lists the clips folder again (each time the page comes into view).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void clearSearch();
    // The card of `clip` shows the rename field, its draft the file name
    // without its extension; another card's draft is dropped.
    Q_INVOKABLE void beginRename(const QUrl &clip);
    // Renames the clip being renamed to the draft through the store (which
    // ignores a blank or unchanged name); rename mode ends either way.
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void cancelRename();
    // Creates the clips folder when missing and opens it; when it cannot be
    // made nothing opens and the store's error shows; when no file manager
    // opens it, fileNotice says what to do instead.
    Q_INVOKABLE void openRecordingsFolder();
    const QString &fileNotice() const { return m_fileNotice; }
    // A card's file action ended with `text` (empty: it worked).
    Q_INVOKABLE void showFileNotice(const QString &text);
    Q_INVOKABLE void dismissFileNotice() { showFileNotice({}); }

Q_SIGNALS:
    void appModelChanged();
    void searchChanged();
    void favoritesOnlyChanged();
    void sortChanged();
    void renamingChanged();
    void draftNameChanged();
    void layoutChanged();
    void contentChanged();
    void storageErrorChanged();
    void summaryChanged();
    void fileNoticeChanged();

private:
    struct Row
    {
        RowKind kind;
        QString eyebrow;
        QList<Clip> clips;

        bool operator==(const Row &) const = default;
    };

    void rebuild();
    void updateContent();
    void setRenaming(const QUrl &clip);
    int renamingColumn(const Row &row) const;

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_observations;
    QString m_search;
    bool m_favoritesOnly = false;
    ClipSort m_sort = ClipSort::newest;
    QUrl m_renaming;
    QString m_draftName;
    QString m_fileNotice;
    qreal m_width = 0;
    int m_spacing = 20;
    QList<ClipSection> m_sections;
    std::vector<Row> m_rows;
    Content m_content = FirstReplay;
    int m_shownCount = 0;
    QString m_countText;
    QString m_sizeText;
};
