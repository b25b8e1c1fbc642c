#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class AppModel;
class DialogService;
class QQuickView;

// What every window of the program shares: one QML engine and the model,
// handed to each root the same way (the required properties `appModel` and
// `shell`), so a new view needs no change here. Roots take their colours
// from the model's appearance through ProductAppearance and reach the
// shell's operations through `shell`.
// Main thread; outlives every view it made.
class ShellContext final : public QObject
{
    Q_OBJECT
    // Every alert and file dialog a root shows goes through it.
    Q_PROPERTY(DialogService *dialogs READ dialogs CONSTANT FINAL)

public:
    // `model` must outlive the context.
    explicit ShellContext(AppModel &model, QObject *parent = nullptr);
    ~ShellContext() override;

    QQmlEngine &engine() { return m_engine; }
    AppModel &model() const { return m_model; }
    DialogService *dialogs() const { return m_dialogs.get(); }

    // A window hosting the root at `rootUrl`, carrying `identifier` as its
    // WM_WINDOW_ROLE, its root sized to the window and given the shared
    // properties plus `extra`. Not shown. A root that fails to load is
    // logged and leaves the window empty.
    std::unique_ptr<QQuickView> makeView(const QString &identifier, const QUrl &rootUrl, const QVariantMap &extra = {});
    // The same root in a view of the caller's own on this engine (the game
    // overlay's panel): replaces its content. False, logged, when no root
    // could be made; the view then stays empty.
    bool setRoot(QQuickView &view, const QUrl &rootUrl, const QVariantMap &extra = {});

    // For the roots: open a window by identifier or a player for a clip
    // file, and ask the program to quit (which may refuse).
    Q_INVOKABLE void openWindow(const QString &identifier);
    Q_INVOKABLE void openPlayer(const QUrl &url);
    Q_INVOKABLE void requestQuit();

Q_SIGNALS:
    void windowRequested(const QString &identifier);
    void playerRequested(const QUrl &url);
    void quitRequested();

private:
    AppModel &m_model;
    QQmlEngine m_engine;
    std::unique_ptr<DialogService> m_dialogs; // its windows use the engine: goes first
};
