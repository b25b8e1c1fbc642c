#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the capture page's hero shows and does: the headline, status and
// target lines, the ring's time, the detected game with its refresh, the
// game-session line, whether the permission prompt takes the place of the
// controls, and the start/stop and save buttons with their enabling. Every
// value follows the model; the buttons call the model and return at once.
// Main thread. (Not final: QML derives from it.)
class CaptureHeroModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)

    Q_PROPERTY(QString eyebrowText READ eyebrowText CONSTANT FINAL)
    Q_PROPERTY(QString bufferCaption READ bufferCaption CONSTANT FINAL)
    Q_PROPERTY(QString ringCaption READ ringCaption CONSTANT FINAL)
    Q_PROPERTY(QString detectionSymbol READ detectionSymbol CONSTANT FINAL)
    Q_PROPERTY(QString saveSymbol READ saveSymbol CONSTANT FINAL)

    Q_PROPERTY(bool isRunning READ isRunning NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString headline READ headline NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString captureTargetText READ captureTargetText NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString ringTime READ ringTime NOTIFY ringChanged FINAL)

    Q_PROPERTY(QString detectionText READ detectionText NOTIFY detectionChanged FINAL)
    Q_PROPERTY(QString refreshGamesTitle READ refreshGamesTitle NOTIFY detectionChanged FINAL)
    Q_PROPERTY(bool canRefreshGames READ canRefreshGames NOTIFY detectionChanged FINAL)
    Q_PROPERTY(bool showsGameSessionLine READ showsGameSessionLine NOTIFY detectionChanged FINAL)
    Q_PROPERTY(QString gameSessionText READ gameSessionText NOTIFY detectionChanged FINAL)

    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString startStopTitle READ startStopTitle NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString startStopSymbol READ startStopSymbol NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY controlsChanged FINAL)

public:
    explicit CaptureHeroModel(QObject *parent = nullptr);
    ~CaptureHeroModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the hero follows that model from then on.
    void setAppModel(AppModel *model);

    static QString eyebrowText() { return QStringLiteral("Replay capture / active source"); }
    static QString bufferCaption() { return QStringLiteral("Replay buffer"); }
    static QString ringCaption() { return QStringLiteral("BUFFERED"); }
    static QString detectionSymbol() { return QStringLiteral("gamecontroller"); }
    static QString saveSymbol() { return QStringLiteral("arrow.down.to.line"); }

    bool isRunning() const { return m_texts.isRunning; }
    QString headline() const;
    QString statusText() const { return m_texts.status; }
    QString captureTargetText() const { return m_texts.target; }
    QString ringTime() const { return m_ringTime; }

    QString detectionText() const { return m_detection.text; }
    QString refreshGamesTitle() const;
    bool canRefreshGames() const { return !m_detection.isRefreshing; }
    bool showsGameSessionLine() const { return m_detection.showsSessionLine; }
    QString gameSessionText() const { return m_detection.sessionText; }

    bool isAuthorized() const { return m_controls.isAuthorized; }
    QString startStopTitle() const;
    QString startStopSymbol() const;
    QString saveTitle() const;
    bool canSave() const { return m_controls.canSave; }

    // The first button: stops an active capture (pausing the buffer), and
    // starts one that is idle or failed by the time it runs.
    Q_INVOKABLE void startOrStopBuffer();
    // The whole buffer; nothing while saving is not possible.
    Q_INVOKABLE void saveReplay();
    // One detection pass; nothing while one runs.
    Q_INVOKABLE void refreshGames();

Q_SIGNALS:
    void appModelChanged();
    void textsChanged();
    void ringChanged();
    void detectionChanged();
    void controlsChanged();

private:
    struct Texts
    {
        bool isRunning = false;
        QString status;
        QString target;
        bool operator==(const Texts &) const = default;
    };
    struct Detection
    {
        QString text = QStringLiteral("No running game detected");
        bool isRefreshing = false;
        bool showsSessionLine = false;
        QString sessionText;
        bool operator==(const Detection &) const = default;
    };
    struct Controls
    {
        bool isAuthorized = false;
        bool isActive = false;
        bool isSaving = false;
        bool canSave = false;
        bool operator==(const Controls &) const = default;
    };

    void update();

    QPointer<AppModel> m_model;
    Texts m_texts;
    QString m_ringTime;
    Detection m_detection;
    Controls m_controls;
};
