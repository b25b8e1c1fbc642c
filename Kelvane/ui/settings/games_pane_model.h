#pragma once

#include "Kelvane/games/selected_game.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

class AppModel;
class ShellContext;
struct GameApplication;

// What the Games pane shows and does: the capture-mode choice, the state
// of game detection, the installed games with the linked games folders, and
// the user's own list of games. It keeps only view state (the selection and
// the last folder error); everything else is read from the settings store,
// the game detector and the installed-game catalogue, and every change goes
// into the settings store or the catalogue. Main thread.
class GamesPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(ShellContext *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/shell_context.h")
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)
    // What to record.
    Q_PROPERTY(int captureMode READ captureMode WRITE setCaptureMode NOTIFY captureModeChanged FINAL)
    Q_PROPERTY(QStringList captureModeOptions READ captureModeOptions CONSTANT FINAL)
    Q_PROPERTY(QString captureModeDescription READ captureModeDescription NOTIFY captureModeChanged FINAL)
    Q_PROPERTY(bool showsWindowNote READ showsWindowNote NOTIFY captureModeChanged FINAL)
    // Game detection.
    Q_PROPERTY(QString detectedText READ detectedText NOTIFY detectionChanged FINAL)
    Q_PROPERTY(QString detectedSymbol READ detectedSymbol NOTIFY detectionChanged FINAL)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged FINAL)
    Q_PROPERTY(QString refreshTitle READ refreshTitle NOTIFY isRefreshingChanged FINAL)
    Q_PROPERTY(QString installedSummary READ installedSummary NOTIFY catalogChanged FINAL)
    Q_PROPERTY(QString manualNote READ manualNote NOTIFY bufferPolicyChanged FINAL)
    // My games.
    Q_PROPERTY(QVariantList myGames READ myGames NOTIFY myGamesChanged FINAL)
    Q_PROPERTY(QStringList selection READ selection NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString sessionsFooter READ sessionsFooter NOTIFY sessionOptionsChanged FINAL)
    // Installed games.
    Q_PROPERTY(QVariantList installedGames READ installedGames NOTIFY installedGamesChanged FINAL)
    Q_PROPERTY(int installedListHeight READ installedListHeight NOTIFY installedGamesChanged FINAL)
    Q_PROPERTY(QString installedEmptyText READ installedEmptyText NOTIFY isRefreshingChanged FINAL)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY catalogChanged FINAL)
    Q_PROPERTY(QStringList catalogMessages READ catalogMessages NOTIFY catalogChanged FINAL)
    Q_PROPERTY(QString folderError READ folderError NOTIFY folderErrorChanged FINAL)

public:
    // The installed-games list's height: per game, and at most.
    static constexpr int installedRowHeight = 38;
    static constexpr int installedListLimit = 220;
    // Where "Add App…" starts: the system's application folder.
    static inline const QString applicationsFolder = QStringLiteral("/usr/share/applications");

    explicit GamesPaneModel(QObject *parent = nullptr);
    ~GamesPaneModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the pane follows that model from then on.
    void setAppModel(AppModel *model);
    ShellContext *shell() const { return m_shell; }
    void setShell(ShellContext *shell);

    // Every fixed text of the pane, by name.
    static QVariantMap texts();

    int captureMode() const;
    void setCaptureMode(int index);
    static QStringList captureModeOptions();
    QString captureModeDescription() const;
    bool showsWindowNote() const;

    QString detectedText() const;
    QString detectedSymbol() const;
    // The detector or the catalogue is refreshing.
    bool isRefreshing() const;
    QString refreshTitle() const;
    // "<n> installed games found · Checked <time>"; empty before the first scan.
    QString installedSummary() const;
    // Empty unless buffering is manual.
    QString manualNote() const;

    // One entry per chosen game in stored order: bundleIdentifier, name,
    // isInstalled, isRunning, status ("Running", "Not installed" or empty),
    // icon (an image URL, empty when not installed), selected.
    const QVariantList &myGames() const { return m_myGames; }
    QStringList selection() const;
    bool canRemove() const { return !m_selection.isEmpty(); }
    // Empty while GeForce NOW session detection is off.
    QString sessionsFooter() const;

    // One entry per installed game in the catalogue's order:
    // bundleIdentifier, name, isRunning, isAdded.
    const QVariantList &installedGames() const { return m_installedGames; }
    int installedListHeight() const;
    QString installedEmptyText() const;
    // One entry per linked folder: id, name.
    QVariantList folders() const;
    QStringList catalogMessages() const;
    const QString &folderError() const { return m_folderError; }

    // A running application (other than this program) has the game's
    // identifier, or runs its entry's program; case-sensitive.
    bool isRunning(const SelectedGame &game) const;
    Q_INVOKABLE bool isRunning(const QString &bundleIdentifier) const;

    // Adds a game unless its identifier is listed, keeping the list sorted
    // by name (stable, case-insensitive, in the user's locale).
    void add(const SelectedGame &game);
    Q_INVOKABLE void add(const QString &bundleIdentifier, const QString &name);
    // The file dialog for desktop entries (its window over `anchor`'s);
    // each chosen file that is an application is added.
    Q_INVOKABLE void addFromFilePicker(QObject *anchor);
    // Adds each path that opens as an application with an identifier; the
    // others are skipped without a word.
    void addApplicationFiles(const QStringList &paths);
    // Removes the selected games and clears the selection.
    Q_INVOKABLE void removeSelected();
    // A click on a row: alone it selects just that row; `extend` (Ctrl)
    // adds it to the selection or takes it out.
    Q_INVOKABLE void selectRow(const QString &bundleIdentifier, bool extend);

    // The folder dialog, then linking the chosen folder (for the folder
    // `replacing`, an id, when given).
    Q_INVOKABLE void chooseGamesFolder(const QString &replacing, QObject *anchor);
    // What a confirmed folder choice does: clears the error and links.
    void linkFolder(const QString &folder, const std::optional<QUuid> &replacing);

    // The pane was shown: the detector and the catalogue refresh together.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void refresh();

    // The image URL of a game's icon for Image items.
    static QString iconSource(const QString &bundleIdentifier);
    // The stable, case-insensitive order of names in the user's locale.
    static void sortByName(std::vector<SelectedGame> &games);

Q_SIGNALS:
    void appModelChanged();
    void shellChanged();
    void captureModeChanged();
    void detectionChanged();
    void isRefreshingChanged();
    void catalogChanged();
    void bufferPolicyChanged();
    void myGamesChanged();
    void selectionChanged();
    void sessionOptionsChanged();
    void installedGamesChanged();
    void folderErrorChanged();

private:
    void rebuildMyGames();
    void rebuildInstalledGames();
    void setFolderError(const QString &error);
    void setSelection(const QSet<QString> &selection);
    QSet<QString> runningIdentifiers() const;

    QPointer<AppModel> m_model;
    QPointer<ShellContext> m_shell;
    QSet<QString> m_selection;
    QString m_folderError;
    bool m_wasRefreshing = false;
    QVariantList m_myGames;
    QVariantList m_installedGames;
};
