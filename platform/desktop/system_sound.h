#pragma once

#include "platform/core/serial_queue.h"

#include <QObject>
#include <QString>

#include <memory>

struct ca_context;

// Short named alert sounds ("Glass", "Funk") from the desktop's sound theme,
// played through the sound server. Main thread only; playing never waits on
// the sound server: the work runs on the queue "app.kelvane.system-sound".
class SystemSound final : public QObject
{
    Q_OBJECT

public:
    explicit SystemSound(QObject *parent = nullptr);
    ~SystemSound() override;

    // Starts the named sound and returns at once. False, and nothing plays,
    // when the name has no sound here.
    bool play(const QString &name);

    // The theme's event sound that stands for a named sound; empty when
    // there is none.
    static QString themeSound(const QString &name);

Q_SIGNALS:
    // The sound ended, or could not be played (no sound server, no such file
    // in the theme). On the main thread.
    void finished(const QString &name, bool played);

private:
    struct ContextDeleter
    {
        void operator()(ca_context *context) const;
    };

    SerialQueue m_queue {"app.kelvane.system-sound"};
    // Made on first use and touched only on m_queue.
    std::unique_ptr<ca_context, ContextDeleter> m_context;
};
