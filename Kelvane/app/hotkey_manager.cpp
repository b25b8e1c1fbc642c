/*
 * Keeps the backend's grabs in line with the wanted bindings and passes presses to one handler.
 * apply() connects a backend when there is none, then goes through the actions: it ungrabs a
 * changed binding, grabs the new one and records the outcome in m_bindings or in the failed set.
 * The backend's signals come back with a numeric identifier, which is mapped to its action again:
 * onPressed() calls the handler, while onLost() moves the action from m_bindings to the failed
 * set. A nesting counter decides when the backend is suspended and resumed.
 */
#include "Kelvane/app/hotkey_manager.h"

#include "Kelvane/base/log.h"
#include "platform/hotkeys/key_codes.h"

#include <array>
#include <utility>

namespace {

// The stored modifiers by role: command is Ctrl, option is Alt, control is Super.
constexpr std::array<std::pair<std::uint32_t, GlobalHotkeys::Modifier>, 4> modifierRoles {{
    {HotkeyBinding::command, GlobalHotkeys::ctrl},
    {HotkeyBinding::option, GlobalHotkeys::alt},
    {HotkeyBinding::shift, GlobalHotkeys::shift},
    {HotkeyBinding::control, GlobalHotkeys::super},
}};

// Empty when the key code has no keysym. Otherwise the modifiers are translated bit by bit:
// command plus shift becomes ctrl | shift. Bits outside the table are dropped.
std::optional<GlobalHotkeys::Combination> combination(const HotkeyBinding &binding)
{
    const auto keysym = KeyCodes::keysym(binding.keyCode);
    if (!keysym)
        return std::nullopt;
    GlobalHotkeys::Combination result {*keysym, 0};
    for (const auto &[bit, role] : modifierRoles) {
        if (binding.carbonModifiers & bit)
            result.modifiers |= role;
    }
    return result;
}

const char *text(HotkeyAction action)
{
    return EnumText::rawValue(action).data();
}

} // namespace

HotkeyManager::HotkeyManager(QObject *parent)
    : HotkeyManager([] { return GlobalHotkeys::forDisplay(); }, parent)
{ }

HotkeyManager::HotkeyManager(BackendFactory connect, QObject *parent)
    : QObject(parent)
    , m_connect(std::move(connect))
{ }

HotkeyManager::~HotkeyManager() = default;

QStringList HotkeyManager::failedActionNames() const
{
    QStringList names;
    for (const HotkeyAction action : m_failedActions)
        names << EnumText::toString(action);
    return names;
}

void HotkeyManager::installEventHandlerIfNeeded()
{
    // A failed connection leaves m_backend null, so the next apply() asks again.
    if (m_backend)
        return;
    Backend backend = m_connect();
    if (!backend) {
        qCCritical(Log::hotkeys, "Failed to install hot key handler (%s)", qUtf8Printable(backend.error()));
        return;
    }
    m_backend = std::move(*backend);
    connect(m_backend.get(), &GlobalHotkeys::pressed, this, &HotkeyManager::onPressed);
    connect(m_backend.get(), &GlobalHotkeys::lost, this, &HotkeyManager::onLost);
    // suspend() could not reach a backend that did not exist yet, so a new one is brought to the
    // current state here, before apply() grabs anything.
    if (isSuspended())
        m_backend->suspend();
}

void HotkeyManager::suspend()
{
    // The count goes up even without a backend; only the step from 0 to 1 reaches it.
    if (m_suspensions++ == 0 && m_backend)
        m_backend->suspend();
}

void HotkeyManager::resume()
{
    // A resume() without a matching suspend() is ignored, so the count never drops below zero.
    if (m_suspensions == 0)
        return;
    // After two suspend() calls the first resume() goes from 2 to 1 and does nothing; the second
    // reaches 0 and resumes the backend.
    if (--m_suspensions == 0 && m_backend)
        m_backend->resume();
}

void HotkeyManager::apply(const HotkeyBindings &wanted)
{
    installEventHandlerIfNeeded();
    // Changes are gathered in a copy, so listeners hear of the finished set and not of each step.
    std::set<HotkeyAction> failed = m_failedActions;
    for (const HotkeyAction action : EnumText::allCases<HotkeyAction>()) {
        const auto wantedIt = wanted.find(action);
        const auto currentIt = m_bindings.find(action);
        // Pointers rather than optional copies: g++ 12 at -Os takes the
        // copies' comparison for a read of uninitialized members.
        const HotkeyBinding *next = wantedIt != wanted.end() ? &wantedIt->second : nullptr;
        const HotkeyBinding *current = currentIt != m_bindings.end() ? &currentIt->second : nullptr;
        // Equal pointers cover an action absent from both maps; two present bindings are compared
        // by value.
        if (next == current || (next && current && *next == *current)) {
            // A failed action is never in `m_bindings`: once it is unbound,
            // its mark must go too.
            if (!next)
                failed.erase(action);
            continue;
        }

        // A copy before the map changes: `wanted` may be any map.
        const bool usable = next && next->isUsable();
        const HotkeyBinding binding = usable ? *next : HotkeyBinding {};
        const std::uint32_t identifier = hotkeyIdentifier(action);
        // The old grab goes before the new one is made, as both use the same identifier.
        if (m_bindings.erase(action) && m_backend)
            m_backend->ungrab(identifier);
        failed.erase(action);
        // An unbound or unusable binding ends here, neither held nor marked as failed.
        if (!usable)
            continue;

        const QString shown = binding.displayString();
        const auto keys = combination(binding);
        // Starts as the error for a missing backend, which stands when neither branch below
        // replaces it.
        std::expected<void, QString> registered = std::unexpected(QStringLiteral("Global hotkeys are unavailable in this session."));
        if (!keys)
            registered = std::unexpected(QStringLiteral("The key has no equivalent here."));
        else if (m_backend)
            registered = m_backend->grab(identifier, *keys);

        if (registered) {
            m_bindings.insert_or_assign(action, binding);
            qCInfo(Log::hotkeys, "Registered %s for %s", qUtf8Printable(shown), text(action));
        } else {
            failed.insert(action);
            qCCritical(Log::hotkeys, "Could not register %s for %s", qUtf8Printable(shown), text(action));
            qCDebug(Log::hotkeys, "%s", qUtf8Printable(registered.error()));
        }
    }
    setFailedActions(std::move(failed));
}

void HotkeyManager::onPressed(std::uint32_t identifier)
{
    const auto action = hotkeyAction(identifier);
    // Also drops a press that arrives while suspended or after its action was unbound.
    if (isSuspended() || !action || !m_bindings.contains(*action))
        return;
    if (m_onAction)
        m_onAction(*action);
}

void HotkeyManager::onLost(std::uint32_t identifier)
{
    const auto action = hotkeyAction(identifier);
    // An unknown identifier and an unbound action both end up as end(), so one check covers them.
    const auto binding = action ? m_bindings.find(*action) : m_bindings.end();
    if (binding == m_bindings.end())
        return;
    // Not in `m_bindings` any more: the next apply tries it again.
    qCCritical(Log::hotkeys, "Could not register %s for %s", qUtf8Printable(binding->second.displayString()), text(*action));
    m_bindings.erase(binding);
    std::set<HotkeyAction> failed = m_failedActions;
    failed.insert(*action);
    setFailedActions(std::move(failed));
}

void HotkeyManager::setFailedActions(std::set<HotkeyAction> actions)
{
    if (actions == m_failedActions)
        return;
    m_failedActions = std::move(actions);
    Q_EMIT failedActionsChanged();
}
