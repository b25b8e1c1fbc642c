#pragma once

#include "Kelvane/clips/clip.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What one clip row shows and does: the name, the details line, the
// favourite flag and bookmark count from the clip metadata, the accessible
// label, the hover buttons' help and the right-click menu, and the row's
// own file actions (favourite, open, reveal, copy, move to the Trash).
// Playing and renaming belong to the row's host.
//
// Every action looks the clip up again in the store by its URL: a clip
// renamed or deleted since the row was made is not acted on. A reveal that
// no file manager could show ends in fileNotice with what to do instead, for
// the row's host to show. Main thread.
class ClipRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(Clip clip READ clip WRITE setClip NOTIFY clipChanged FINAL)
    Q_PROPERTY(Style rowStyle READ rowStyle WRITE setRowStyle NOTIFY rowStyleChanged FINAL)
    Q_PROPERTY(QString displayName READ displayName NOTIFY clipChanged FINAL)
    // The display name on one line: line and paragraph breaks and tabs as spaces.
    Q_PROPERTY(QString shownName READ shownName NOTIFY clipChanged FINAL)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY isFavoriteChanged FINAL)
    Q_PROPERTY(int bookmarkCount READ bookmarkCount NOTIFY bookmarkCountChanged FINAL)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY subtitleChanged FINAL)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY accessibleLabelChanged FINAL)
    Q_PROPERTY(QString favoriteHelp READ favoriteHelp NOTIFY isFavoriteChanged FINAL)
    // Entries of the right-click menu for the style, in order: each a map of
    // title, action (play, rename, open, favorite, reveal, copyPath,
    // copyClip, trash; "" for a divider) and destructive.
    Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY menuEntriesChanged FINAL)
    Q_PROPERTY(QString revealHelp READ revealHelp CONSTANT FINAL)

public:
    enum Style { Compact, Full };
    Q_ENUM(Style)

    explicit ClipRowModel(QObject *parent = nullptr);
    ~ClipRowModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    const Clip &clip() const { return m_clip; }
    void setClip(const Clip &clip);
    Style rowStyle() const { return m_style; }
    void setRowStyle(Style style);

    QString displayName() const { return m_clip.displayName(); }
    QString shownName() const;
    bool isFavorite() const { return m_isFavorite; }
    int bookmarkCount() const { return m_bookmarkCount; }
    const QString &subtitle() const { return m_subtitle; }
    const QString &accessibleLabel() const { return m_accessibleLabel; }
    QString favoriteHelp() const;
    QVariantList menuEntries() const;
    static QString revealHelp();

    // The details line of a clip: its game name when stored (and not
    // empty; on one line), the duration, the size and the date, joined
    // with " · ".
    static QString subtitleFor(const Clip &clip, const std::optional<QString> &gameName, const QDateTime &now);
    // Outside text on one line: line and paragraph breaks and tabs as spaces.
    static QString oneLine(QString text);

    // A menu entry's or button's action other than play and rename.
    Q_INVOKABLE void perform(const QString &action);
    Q_INVOKABLE void toggleFavorite();
    Q_INVOKABLE void openFile();
    Q_INVOKABLE void reveal();
    Q_INVOKABLE void copy();
    Q_INVOKABLE void moveToTrash();

Q_SIGNALS:
    void appModelChanged();
    void clipChanged();
    void rowStyleChanged();
    void isFavoriteChanged();
    void bookmarkCountChanged();
    void subtitleChanged();
    void accessibleLabelChanged();
    void menuEntriesChanged();
    // A reveal ended: what could not be done and what to do instead; empty
    // when the file manager took it.
    void fileNotice(const QString &text);

private:
    void update();
    // The clip as the store lists it now; none when it is gone.
    std::optional<Clip> listed() const;

    QPointer<AppModel> m_model;
    QMetaObject::Connection m_observation;
    Clip m_clip;
    Style m_style = Compact;
    bool m_isFavorite = false;
    int m_bookmarkCount = 0;
    QString m_subtitle;
    QString m_accessibleLabel;
};
