#pragma once

#include "Kelvane/base/hotkey_binding.h"
#include "platform/hotkeys/global_hotkeys.h"

#include <QObject>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <set>

// Registers one global hotkey per bound action, so the actions work while a
// game has the focus, and hands each press to the model. Main thread only:
// presses are handled there, at once, as the display server reports them.
class HotkeyManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList failedActionNames READ failedActionNames NOTIFY failedActionsChanged FINAL)

public:
    using Backend = std::expected<std::unique_ptr<GlobalHotkeys>, QString>;
    using BackendFactory = std::function<Backend()>;
    using ActionHandler = std::function<void(HotkeyAction)>;

    // Hotkeys on this session's display ($DISPLAY).
    explicit HotkeyManager(QObject *parent = nullptr);
    // Hotkeys through the backend `connect` makes; it is asked at the first
    // apply(), and again at later ones while it has none.
    explicit HotkeyManager(BackendFactory connect, QObject *parent = nullptr);
    ~HotkeyManager() override;

    // Actions whose last registration was refused (another application holds
    // the combination, or hotkeys are unavailable in this session).
    const std::set<HotkeyAction> &failedActions() const { return m_failedActions; }
    // The same, by raw value in the actions' order, for views.
    QStringList failedActionNames() const;

    // Called for every press of a registered hotkey; must return quickly.
    void setOnAction(ActionHandler handler) { m_onAction = std::move(handler); }

    // Brings the registered hotkeys in line with `wanted` (absent: unbound).
    // Only actions whose binding changed are touched; a refused or skipped
    // one is tried again at every later apply.
    void apply(const HotkeyBindings &wanted);

    // While a hotkey is being recorded the registered combinations are let
    // go, so a bound one reaches the recorder instead of firing, and are
    // taken back on the last resume(). Calls nest. The failure marks stay as
    // they are; one that cannot be taken back is marked failed. apply()
    // meanwhile decides what resume() takes.
    void suspend();
    void resume();
    bool isSuspended() const { return m_suspensions > 0; }

    // Every action whose binding equals another action's in `bindings`.
    static std::set<HotkeyAction> conflicts(const HotkeyBindings &bindings) { return hotkeyConflicts(bindings); }

Q_SIGNALS:
    void failedActionsChanged();

private:
    void installEventHandlerIfNeeded();
    void onPressed(std::uint32_t identifier);
    void onLost(std::uint32_t identifier);
    void setFailedActions(std::set<HotkeyAction> actions);

    BackendFactory m_connect;
    // The registration: the backend and what it holds for us.
    std::unique_ptr<GlobalHotkeys> m_backend;
    // The bindings the backend holds right now.
    HotkeyBindings m_bindings;
    std::set<HotkeyAction> m_failedActions;
    ActionHandler m_onAction;
    int m_suspensions = 0;
};
