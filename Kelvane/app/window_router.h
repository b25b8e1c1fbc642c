#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>

class QQuickView;
class ShellContext;

// The program's windows by identifier: "workspace" (only in workspace
// mode), "settings", "clips" and "about" are single windows; "player" is
// one window per clip file URL. Opening an open window brings it forward.
// A closed window is gone: opening it again makes it anew. Closing any of
// them never quits the program. Main thread.
class WindowRouter final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *workspace = "workspace";
    static constexpr const char *settings = "settings";
    static constexpr const char *clips = "clips";
    static constexpr const char *about = "about";
    static constexpr const char *player = "player";

    // How a single window starts: its root, title and size rules.
    struct Scene
    {
        const char *identifier;
        const char *rootUrl;
        const char *title; // empty: none
        QSize defaultSize; // empty: the root's own size
        enum class Resizing { free, atLeastContent, fixedToContent } resizing;
        bool centred; // on the screen under the pointer
    };

    // `shell` must outlive the router. `workspaceMode` allows "workspace".
    WindowRouter(ShellContext &shell, bool workspaceMode, QObject *parent = nullptr);
    ~WindowRouter() override;

    // Opens or brings forward the window of `identifier`; unknown
    // identifiers (and "workspace" outside workspace mode) open nothing.
    // Returns the window, or null.
    QQuickView *open(const QString &identifier);
    // The player window of `url`; an empty URL opens nothing.
    QQuickView *openPlayer(const QUrl &url);

    // The window of an identifier, or of a player's URL, while it is open.
    QQuickView *window(const QString &identifier) const;
    QQuickView *playerWindow(const QUrl &url) const;
    // Every open window, players included.
    QList<QQuickView *> windows() const;

Q_SIGNALS:
    // A window was made and its native window created, before it is shown.
    void windowCreated(QQuickView *window);
    // A window closed and is about to go.
    void windowClosed(QQuickView *window);

private:
    // The scene table's entry for a single window's identifier; null when unknown.
    static const Scene *scene(QStringView identifier);
    QQuickView *make(const QString &identifier, const char *rootUrl, const QVariantMap &extra);
    void configure(QQuickView &view, const Scene &scene);
    void show(QQuickView &view);
    void forget(QQuickView *view);

    ShellContext &m_shell;
    const bool m_workspaceMode;
    QHash<QString, QQuickView *> m_windows; // owned
    QHash<QUrl, QQuickView *> m_players; // owned
    QList<QQuickView *> m_closed; // owned, deleted on the next turn
};
