#pragma once

#include "Kelvane/app/capture_control.h"
#include "Kelvane/app/resource_monitor.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>

class AppModel;

// The texts and warnings of the panel's resource strip (CPU, memory, disk,
// encoder), from the model's resource monitor and capture engine, and the
// monitor's polling: once a second while the strip is on screen, stopped
// when it leaves. Main thread.
class ResourceReadoutModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // The strip is on screen: its window shown and the strip visible in it.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged FINAL)
    Q_PROPERTY(QString cpuText READ cpuText NOTIFY readingsChanged FINAL)
    Q_PROPERTY(bool cpuWarning READ cpuWarning NOTIFY readingsChanged FINAL)
    Q_PROPERTY(QString memoryText READ memoryText NOTIFY readingsChanged FINAL)
    Q_PROPERTY(bool memoryWarning READ memoryWarning NOTIFY readingsChanged FINAL)
    Q_PROPERTY(QString diskText READ diskText NOTIFY readingsChanged FINAL)
    Q_PROPERTY(QString encoderText READ encoderText NOTIFY readingsChanged FINAL)
    Q_PROPERTY(bool encoderWarning READ encoderWarning NOTIFY readingsChanged FINAL)

public:
    static constexpr std::chrono::milliseconds pollInterval {1000};
    // Both thresholds are strict: the value itself still reads normal.
    static constexpr double cpuWarningPercent = 25;
    static constexpr std::uint64_t memoryWarningBytes = 1'500'000'000;
    // A disk rate up to this reads as no traffic.
    static constexpr double diskQuietBytesPerSecond = 1024;

    // What the strip shows for one sample and engine state.
    struct Readings
    {
        QString cpuText;
        bool cpuWarning = false;
        QString memoryText;
        bool memoryWarning = false;
        QString diskText;
        QString encoderText;
        bool encoderWarning = false;

        bool operator==(const Readings &) const = default;
    };
    static Readings readings(const ResourceSample &sample, const CaptureControl::State &state, bool hardwareAccelerated);

    // "%.1f%%"; "—" for a figure that is not finite.
    static QString cpuText(double percent);
    static QString memoryText(std::uint64_t bytes);
    // The file size of the whole bytes and "/s" above 1024 B/s, else "—".
    static QString diskText(double bytesPerSecond);
    // "Hardware" or "Software" while running, else "Idle".
    static QString encoderText(const CaptureControl::State &state, bool hardwareAccelerated);

    explicit ResourceReadoutModel(QObject *parent = nullptr);
    ~ResourceReadoutModel() override;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    bool isActive() const { return m_active; }
    void setActive(bool active);

    // The monitor read and polled: the model's own unless a test gives one.
    ResourceMonitor *monitor() const;
    void setMonitor(ResourceMonitor *monitor);

    QString cpuText() const { return m_readings.cpuText; }
    bool cpuWarning() const { return m_readings.cpuWarning; }
    QString memoryText() const { return m_readings.memoryText; }
    bool memoryWarning() const { return m_readings.memoryWarning; }
    QString diskText() const { return m_readings.diskText; }
    QString encoderText() const { return m_readings.encoderText; }
    bool encoderWarning() const { return m_readings.encoderWarning; }

    // A cell's accessible label: "CPU: 3.4%".
    Q_INVOKABLE static QString accessibleLabel(const QString &title, const QString &value);

Q_SIGNALS:
    void appModelChanged();
    void activeChanged();
    void readingsChanged();

private:
    // Follows the monitor in use and the model's engine state.
    void observe();
    void update();
    void startPolling();
    void stopPolling();

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_observations;
    QPointer<ResourceMonitor> m_ownMonitor; // a test's, instead of the model's
    QPointer<ResourceMonitor> m_polled; // started here and not stopped yet
    bool m_active = false;
    Readings m_readings;
};
