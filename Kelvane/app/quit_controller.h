#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class AppModel;

// The one road out of the program: the panel's "Quit Ombrix", SIGTERM,
// SIGINT and the session manager all ask here. A refused quit (an update
// install that must not be interrupted) is dropped; an accepted one waits
// for a clip being written, so its file is complete and listed, then ends
// the event loop. Main thread.
class QuitController final : public QObject
{
    Q_OBJECT

public:
    enum class Source { user, terminationSignal, sessionManager };
    Q_ENUM(Source)

    // `permitsTermination` answers whether the process may go now.
    QuitController(AppModel &model, std::function<bool()> permitsTermination,
        std::chrono::milliseconds saveBound = std::chrono::seconds(60), QObject *parent = nullptr);

    // Returns false when the quit was refused. A request while one is
    // already under way changes nothing and answers true.
    bool request(Source source);

    bool isQuitting() const { return m_quitting; }

signals:
    // Emitted right before the event loop is asked to end.
    void quitting();

private:
    void finish();

    AppModel &m_model;
    std::function<bool()> m_permitsTermination;
    QTimer m_saveBound;
    bool m_quitting = false;
};
