#pragma once

#include "Kelvane/app/capture_control.h"
#include "Kelvane/base/capture_values.h"
#include "Kelvane/ui/menubar/panel_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppModel;

// What the capture page's profile card shows: the five rows of the capture
// settings in force (while capture runs, its encoder's codec and frame rate,
// which a fallback to H.264 and H.264's level may have changed), the microphone's live state while it is recorded, the
// buffer policy (its only write, refused while capture is active) and the
// Details text with the encoder that runs. Follows the settings and the
// engine. Main thread. (Not final: QML derives from it.)
class CaptureProfileModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)

    Q_PROPERTY(QString eyebrowText READ eyebrowText CONSTANT FINAL)
    Q_PROPERTY(QString bufferingTitle READ bufferingTitle CONSTANT FINAL)
    Q_PROPERTY(QString recordingSettingsTitle READ recordingSettingsTitle CONSTANT FINAL)
    Q_PROPERTY(QString detailsTitle READ detailsTitle CONSTANT FINAL)
    Q_PROPERTY(QStringList bufferPolicyLabels READ bufferPolicyLabels CONSTANT FINAL)

    // Rows of label and value, in the card's order.
    Q_PROPERTY(PanelListModel *rows READ rows CONSTANT FINAL)
    Q_PROPERTY(bool showsMicrophoneStatus READ showsMicrophoneStatus NOTIFY microphoneChanged FINAL)
    Q_PROPERTY(QString microphoneStatusText READ microphoneStatusText NOTIFY microphoneChanged FINAL)
    Q_PROPERTY(bool isMicrophoneUnavailable READ isMicrophoneUnavailable NOTIFY microphoneChanged FINAL)
    // The index of the policy in bufferPolicyLabels.
    Q_PROPERTY(int bufferPolicy READ bufferPolicy WRITE setBufferPolicy NOTIFY bufferPolicyChanged FINAL)
    Q_PROPERTY(bool canChangeBufferPolicy READ canChangeBufferPolicy NOTIFY engineChanged FINAL)
    Q_PROPERTY(QString encodingWord READ encodingWord NOTIFY engineChanged FINAL)
    Q_PROPERTY(QString detailsText READ detailsText NOTIFY engineChanged FINAL)

public:
    explicit CaptureProfileModel(QObject *parent = nullptr);
    ~CaptureProfileModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the card follows that model from then on.
    void setAppModel(AppModel *model);

    static QString eyebrowText() { return QStringLiteral("Capture profile"); }
    static QString bufferingTitle() { return QStringLiteral("Buffering"); }
    static QString recordingSettingsTitle() { return QStringLiteral("Recording settings"); }
    static QString detailsTitle() { return QStringLiteral("Details"); }
    // In the order of the policy's cases; the General pane's own labels.
    static QStringList bufferPolicyLabels();

    // The rows' values, for any settings.
    static QString resolutionText(VideoResolution resolution);
    static QString videoText(VideoResolution resolution, FrameRate rate);
    static QString videoText(VideoResolution resolution, int framesPerSecond);
    static QString codecText(VideoCodec codec);
    static QString onOff(bool value);
    // "hardware" or "software" while running, else "not running".
    static QString encodingWord(const CaptureControl::State &state, bool isHardwareAccelerated);
    static QString detailsText(const QString &encodingWord);

    PanelListModel *rows() const { return m_rows; }
    bool showsMicrophoneStatus() const { return m_microphone.shows; }
    QString microphoneStatusText() const { return m_microphone.text; }
    bool isMicrophoneUnavailable() const { return m_microphone.isUnavailable; }
    int bufferPolicy() const { return m_bufferPolicy; }
    // Writes the setting while capture is not active; else changes nothing.
    void setBufferPolicy(int index);
    bool canChangeBufferPolicy() const { return !m_engine.isActive; }
    QString encodingWord() const { return m_engine.encodingWord; }
    QString detailsText() const { return detailsText(m_engine.encodingWord); }

Q_SIGNALS:
    void appModelChanged();
    void microphoneChanged();
    void bufferPolicyChanged();
    void engineChanged();

private:
    struct Microphone
    {
        bool shows = false;
        QString text;
        bool isUnavailable = false;
        bool operator==(const Microphone &) const = default;
    };
    struct Engine
    {
        bool isActive = false;
        QString encodingWord = QStringLiteral("not running");
        bool operator==(const Engine &) const = default;
    };

    void update();

    QPointer<AppModel> m_model;
    PanelListModel *m_rows; // child
    Microphone m_microphone;
    int m_bufferPolicy = 0;
    Engine m_engine;
};
