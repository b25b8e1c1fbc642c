#pragma once

#include "Kelvane/ui/menubar/panel_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

class AppModel;
class QWindow;
class ShellContext;

// What the tray panel shows above its profile and footer sections: the
// header (running, the detected game), the buffer gauge, the save, quick
// save, pause and start controls with their texts and enabling, the status
// banner and the three newest clips. While the panel is shown (isShown) it
// holds the model's statistics consumer "menu-bar"; each showing also lists
// the clips folder again. Main thread. (Not final: QML derives from it.)
class MenuBarPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_MOC_INCLUDE("Kelvane/app/shell_context.h")
    Q_MOC_INCLUDE(<QWindow>)
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_PROPERTY(ShellContext *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool isShown READ isShown WRITE setShown NOTIFY isShownChanged FINAL)
    Q_PROPERTY(bool showsWorkspaceButton READ showsWorkspaceButton WRITE setShowsWorkspaceButton NOTIFY showsWorkspaceButtonChanged FINAL)

    // Header.
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY headerChanged FINAL)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY headerChanged FINAL)
    Q_PROPERTY(bool hasDetectedGame READ hasDetectedGame NOTIFY headerChanged FINAL)
    Q_PROPERTY(QString detectedGameName READ detectedGameName NOTIFY headerChanged FINAL)
    Q_PROPERTY(QString detectedGameToolTip READ detectedGameToolTip NOTIFY headerChanged FINAL)

    // Buffer gauge and target line.
    Q_PROPERTY(QString gaugeText READ gaugeText NOTIFY gaugeChanged FINAL)
    Q_PROPERTY(double gaugeProgress READ gaugeProgress NOTIFY gaugeChanged FINAL)
    Q_PROPERTY(QString gaugeAccessibleName READ gaugeAccessibleName NOTIFY gaugeChanged FINAL)
    Q_PROPERTY(QString targetSymbol READ targetSymbol NOTIFY gaugeChanged FINAL)

    // Save, quick saves, pause and start.
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString saveToolTip READ saveToolTip NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString saveShortcut READ saveShortcut NOTIFY controlsChanged FINAL)
    // Rows of title, seconds, isEnabled, toolTip: 0:15, 0:30, 1:00.
    Q_PROPERTY(PanelListModel *quickSaves READ quickSaves CONSTANT FINAL)
    Q_PROPERTY(QString pauseTitle READ pauseTitle NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString pauseSymbol READ pauseSymbol NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString pauseToolTip READ pauseToolTip NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool canPause READ canPause NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool showsStartStop READ showsStartStop NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString startStopTitle READ startStopTitle NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString startStopSymbol READ startStopSymbol NOTIFY controlsChanged FINAL)

    // The model's status message, or what a recent clip's reveal could not
    // do (until the panel hides or the model says something new).
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString messageText READ messageText NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool messageIsFailure READ messageIsFailure NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString messageSymbol READ messageSymbol NOTIFY messageChanged FINAL)

    // Rows of clip (a Clip) and url: the first three of the clip store's list.
    Q_PROPERTY(PanelListModel *recentClips READ recentClips CONSTANT FINAL)

public:
    static constexpr const char *statisticsConsumer = "menu-bar";
    static constexpr std::array<double, 3> quickSaveLengths {15, 30, 60};
    static constexpr int recentClipCount = 3;

    explicit MenuBarPanelModel(QObject *parent = nullptr);
    ~MenuBarPanelModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the panel follows that model from then on.
    void setAppModel(AppModel *model);
    ShellContext *shell() const { return m_shell; }
    void setShell(ShellContext *shell);

    bool isShown() const { return m_isShown; }
    // Showing registers the statistics consumer and refreshes the clips;
    // hiding ends the registration.
    void setShown(bool shown);

    // In workspace mode only; read from the process at first.
    bool showsWorkspaceButton() const { return m_showsWorkspaceButton; }
    void setShowsWorkspaceButton(bool value);

    bool isAuthorized() const { return m_header.isAuthorized; }
    bool isRunning() const { return m_header.isRunning; }
    bool hasDetectedGame() const { return !m_header.gameName.isEmpty(); }
    QString detectedGameName() const { return m_header.gameName; }
    QString detectedGameToolTip() const;

    QString gaugeText() const { return m_gauge.text; }
    double gaugeProgress() const { return m_gauge.progress; }
    QString gaugeAccessibleName() const { return m_gauge.accessibleName; }
    QString targetSymbol() const { return m_gauge.targetSymbol; }

    QString saveTitle() const { return m_controls.saveTitle; }
    bool canSave() const { return m_controls.canSave; }
    QString saveToolTip() const { return m_controls.saveToolTip; }
    QString saveShortcut() const { return m_controls.saveShortcut; }
    PanelListModel *quickSaves() const { return m_quickSaves; }
    QString pauseTitle() const { return m_controls.isPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"); }
    QString pauseSymbol() const { return m_controls.isPaused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"); }
    QString pauseToolTip() const;
    bool canPause() const { return m_header.isAuthorized; }
    bool showsStartStop() const { return m_controls.showsStartStop; }
    QString startStopTitle() const { return m_controls.isArmed ? QStringLiteral("Stop") : QStringLiteral("Start"); }
    QString startStopSymbol() const { return m_controls.isArmed ? QStringLiteral("stop.fill") : QStringLiteral("record.circle"); }

    bool hasMessage() const { return m_message.has; }
    QString messageText() const { return m_message.text; }
    bool messageIsFailure() const { return m_message.isFailure; }
    QString messageSymbol() const;

    PanelListModel *recentClips() const { return m_recentClips; }
    // A recent clip's reveal ended with `text` (empty: it worked).
    Q_INVOKABLE void showFileNotice(const QString &text);

    // The buttons' actions; each returns at once.
    Q_INVOKABLE void save();
    // One of quickSaveLengths; nothing while that button is disabled.
    Q_INVOKABLE void quickSave(double seconds);
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void toggleBuffer();
    // Windows by identifier ("clips", "settings", "about", "workspace").
    Q_INVOKABLE void openWindow(const QString &identifier);
    // Escape: hides the panel's `window` when it is the tray's popup (a tool
    // window), as a click elsewhere does. The ordinary window shown without
    // a tray host stays: hidden, nothing would bring it back.
    Q_INVOKABLE void dismiss(QWindow *window);

Q_SIGNALS:
    void appModelChanged();
    void shellChanged();
    void isShownChanged();
    void showsWorkspaceButtonChanged();
    void headerChanged();
    void gaugeChanged();
    void controlsChanged();
    void messageChanged();

private:
    struct Header
    {
        bool isAuthorized = false;
        bool isRunning = false;
        QString gameName;
        bool operator==(const Header &) const = default;
    };
    struct Gauge
    {
        QString text = QStringLiteral("0s / 60s");
        double progress = 0;
        QString accessibleName;
        QString targetSymbol = QStringLiteral("display");
        bool operator==(const Gauge &) const = default;
    };
    struct Controls
    {
        QString saveTitle = QStringLiteral("Save Replay");
        bool canSave = false;
        QString saveToolTip;
        QString saveShortcut;
        bool isPaused = false;
        bool isArmed = false;
        bool showsStartStop = false;
        bool operator==(const Controls &) const = default;
    };
    struct Message
    {
        bool has = false;
        QString text;
        bool isFailure = false;
        bool operator==(const Message &) const = default;
    };

    void update();
    void updateRecentClips();
    bool quickSaveEnabled(double seconds) const;

    QPointer<AppModel> m_model;
    QPointer<ShellContext> m_shell;
    bool m_isShown = false;
    bool m_showsWorkspaceButton;
    Header m_header;
    Gauge m_gauge;
    Controls m_controls;
    Message m_message;
    QString m_fileNotice;
    double m_bufferedSeconds = 0;
    PanelListModel *m_quickSaves; // child
    PanelListModel *m_recentClips; // child
};
