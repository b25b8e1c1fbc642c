#pragma once

#include "Kelvane/clips/clip.h"
#include "Kelvane/ui/menubar/clip_row_model.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What one clip card of the library page shows: the name, the game and
// duration badges, the date and size line, the favourite button, the
// trash button's wording, the thumbnail's help and the right-click menu.
// Its file actions are the clip row's (favourite, open, reveal, copy, move
// to the Trash), so a clip renamed or deleted since the card was made is
// not acted on. Opening in the editor and renaming belong to the page.
// Main thread.
class MacClipCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(Clip clip READ clip WRITE setClip NOTIFY clipChanged FINAL)
    // The file name without its extension, and that on one line.
    Q_PROPERTY(QString stem READ stem NOTIFY clipChanged FINAL)
    Q_PROPERTY(QString shownStem READ shownStem NOTIFY clipChanged FINAL)
    Q_PROPERTY(QString gameBadge READ gameBadge NOTIFY gameBadgeChanged FINAL)
    Q_PROPERTY(QString durationText READ durationText NOTIFY clipChanged FINAL)
    Q_PROPERTY(QString infoText READ infoText NOTIFY clipChanged FINAL)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY isFavoriteChanged FINAL)
    Q_PROPERTY(QString favoriteTitle READ favoriteTitle NOTIFY isFavoriteChanged FINAL)
    Q_PROPERTY(QString favoriteSymbol READ favoriteSymbol NOTIFY isFavoriteChanged FINAL)
    Q_PROPERTY(QString thumbnailHelp READ thumbnailHelp NOTIFY clipChanged FINAL)
    Q_PROPERTY(QString trashAccessibleName READ trashAccessibleName NOTIFY clipChanged FINAL)
    Q_PROPERTY(QString trashHelp READ trashHelp CONSTANT FINAL)
    Q_PROPERTY(QString showFileTitle READ showFileTitle CONSTANT FINAL)
    Q_PROPERTY(QString renamePlaceholder READ renamePlaceholder CONSTANT FINAL)
    // Entries of the right-click menu, in order: each a map of title, action
    // (editor, open, rename, favorite, reveal, copyClip, copyPath, trash; ""
    // for a divider) and destructive.
    Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY isFavoriteChanged FINAL)

public:
    explicit MacClipCardModel(QObject *parent = nullptr);
    ~MacClipCardModel() override;

    AppModel *appModel() const { return m_row.appModel(); }
    void setAppModel(AppModel *model);
    const Clip &clip() const { return m_row.clip(); }
    void setClip(const Clip &clip);

    QString stem() const { return m_row.displayName(); }
    QString shownStem() const { return m_row.shownName(); }
    const QString &gameBadge() const { return m_gameBadge; }
    QString durationText() const;
    QString infoText() const;
    bool isFavorite() const { return m_row.isFavorite(); }
    QString favoriteTitle() const;
    QString favoriteSymbol() const;
    QString thumbnailHelp() const;
    QString trashAccessibleName() const;
    static QString trashHelp();
    static QString showFileTitle();
    static QString renamePlaceholder();
    QVariantList menuEntries() const;

    // A menu entry's or button's action other than editor and rename.
    Q_INVOKABLE void perform(const QString &action);

Q_SIGNALS:
    void appModelChanged();
    void clipChanged();
    void gameBadgeChanged();
    void isFavoriteChanged();
    // A reveal ended (ClipRowModel::fileNotice).
    void fileNotice(const QString &text);

private:
    void updateGameBadge();

    ClipRowModel m_row;
    QMetaObject::Connection m_observation;
    QString m_gameBadge;
};
