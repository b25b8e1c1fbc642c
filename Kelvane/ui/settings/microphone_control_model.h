#pragma once

#include "Kelvane/capture/microphone_device.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>

class AppModel;
class AudioSourceWatcher;

// The Recording pane's microphone block: switching capture on (after the
// access check), the input device and its channels, the list of inputs kept
// current while the control is shown, and the microphone's state as the
// capture engine reports it. Choices go to the settings store; the model
// keeps only what the control presents.
//
// Device scans run off the main thread, one at a time: a request during a
// scan runs once more after it. Until the first scan has answered the
// control shows no verdict about the stored input. Main thread.
class MicrophoneControlModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled WRITE setMicrophoneEnabled NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool isDenied READ isDenied NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool isRequestingAccess READ isRequestingAccess NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool hasInventory READ hasInventory NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool isBuffering READ isBuffering NOTIFY captureChanged FINAL)
    Q_PROPERTY(QStringList deviceTitles READ deviceTitles NOTIFY devicesChanged FINAL)
    Q_PROPERTY(int deviceIndex READ deviceIndex WRITE setDeviceIndex NOTIFY devicesChanged FINAL)
    Q_PROPERTY(int channelIndex READ channelIndex WRITE setChannelIndex NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool toggleEnabled READ toggleEnabled NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool devicePickerEnabled READ devicePickerEnabled NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool channelPickerEnabled READ channelPickerEnabled NOTIFY captureChanged FINAL)
    Q_PROPERTY(QString refreshTitle READ refreshTitle NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY viewStateChanged FINAL)
    Q_PROPERTY(bool showsBufferingNote READ isBuffering NOTIFY captureChanged FINAL)
    Q_PROPERTY(bool showsStatus READ showsStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool statusIsWarning READ statusIsWarning NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool showsUnavailableNote READ showsUnavailableNote NOTIFY devicesChanged FINAL)
    Q_PROPERTY(QStringList channelTitles READ channelTitles CONSTANT FINAL)
    Q_PROPERTY(QString toggleTitle READ toggleTitle CONSTANT FINAL)
    Q_PROPERTY(QString devicePickerTitle READ devicePickerTitle CONSTANT FINAL)
    Q_PROPERTY(QString channelPickerTitle READ channelPickerTitle CONSTANT FINAL)
    Q_PROPERTY(QString channelHelp READ channelHelp CONSTANT FINAL)
    Q_PROPERTY(QString bufferingNote READ bufferingNote CONSTANT FINAL)
    Q_PROPERTY(QString unavailableNote READ unavailableNote CONSTANT FINAL)
    Q_PROPERTY(QString detailsTitle READ detailsTitle CONSTANT FINAL)
    Q_PROPERTY(QString detailsText READ detailsText CONSTANT FINAL)

public:
    // Lists the inputs; runs on a worker thread, so it must be safe there.
    using Scan = std::function<MicrophoneInventory()>;
    // Asks for microphone access and answers once, on the main thread,
    // whether it was granted.
    using AccessRequest = std::function<void(std::function<void(bool granted)> answer)>;

    explicit MicrophoneControlModel(QObject *parent = nullptr);
    ~MicrophoneControlModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    // Tests put their own in; the defaults ask the sound server.
    void setScan(Scan scan) { m_scan = std::move(scan); }
    void setAccessRequest(AccessRequest request) { m_accessRequest = std::move(request); }
    AudioSourceWatcher &watcher() const { return *m_watcher; }

    bool microphoneEnabled() const;
    // On: asks for access first and stores the answer; off: at once.
    void setMicrophoneEnabled(bool on);

    bool isDenied() const { return m_isDenied; }
    bool isRequestingAccess() const { return m_isRequestingAccess; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool hasInventory() const { return m_hasInventory; }
    const MicrophoneInventory &inventory() const { return m_inventory; }
    bool isBuffering() const;

    // The device picker's entries: the system default, each input, and the
    // stored input when it is missing; the selection is the stored id's
    // entry (-1 before the first scan answered, while a stored input
    // cannot be judged yet).
    QStringList deviceTitles() const;
    int deviceIndex() const;
    void setDeviceIndex(int index);
    int channelIndex() const;
    void setChannelIndex(int index);

    bool toggleEnabled() const { return !m_isRequestingAccess; }
    bool devicePickerEnabled() const { return !isBuffering() && !m_isRefreshing; }
    bool channelPickerEnabled() const { return !isBuffering(); }
    QString refreshTitle() const;
    bool refreshEnabled() const { return !m_isRefreshing; }
    bool showsStatus() const;
    QString statusText() const;
    QString statusSymbol() const;
    bool statusIsWarning() const;
    bool showsUnavailableNote() const;

    static QStringList channelTitles();
    static QString toggleTitle() { return QStringLiteral("Capture microphone"); }
    static QString devicePickerTitle() { return QStringLiteral("Microphone"); }
    static QString channelPickerTitle() { return QStringLiteral("Microphone channels"); }
    static QString channelHelp();
    static QString bufferingNote() { return QStringLiteral("Stop buffering to change the input or its channels."); }
    static QString unavailableNote();
    static QString deniedText();
    static QString detailsTitle() { return QStringLiteral("Details"); }
    static QString detailsText();

    // The control was shown: scan now and on every device change. Hidden:
    // a running scan's answer is dropped and device changes are ignored.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // Scans unless a scan runs; then that one is followed by one more.
    Q_INVOKABLE void refreshDevices();

Q_SIGNALS:
    void appModelChanged();
    void settingsChanged();
    void viewStateChanged();
    void captureChanged();
    void devicesChanged();
    void controlsChanged();
    void statusChanged();
    // Each scan's answer, once applied.
    void scanFinished();

private:
    struct Entry
    {
        QString title;
        QString tag; // empty: follow the system default
    };
    std::vector<Entry> entries() const;
    bool isStoredDeviceMissing() const;
    void startScan();
    void setRefreshing(bool value);
    void setViewState(bool &field, bool value);

    QPointer<AppModel> m_model;
    Scan m_scan;
    AccessRequest m_accessRequest;
    AudioSourceWatcher *m_watcher; // child
    bool m_isShown = false;
    bool m_isDenied = false;
    bool m_isRequestingAccess = false;
    bool m_isRefreshing = false;
    bool m_hasInventory = false;
    bool m_scansAgain = false;
    std::uint64_t m_scanToken = 0; // an answer for an older token is dropped
    MicrophoneInventory m_inventory;
};
