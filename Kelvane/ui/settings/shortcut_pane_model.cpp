/*
 * Presents the hotkey actions as a flat list of fixed rows, joining constant texts with the
 * bindings in the settings store and the failures reported by the hotkey manager. The model keeps
 * no bindings of its own: data() reads them on each request, and edits store a changed map. The
 * store's change signal then leads back to rowsChanged(), which refreshes the whole list. Row
 * numbers, table positions and the values of HotkeyAction must agree for all of this to work.
 */
#include "Kelvane/ui/settings/shortcut_pane_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/platform_texts.h"

#include <array>

namespace {

struct ActionTexts
{
    HotkeyAction action;
    const char *title;
    const char *description;
};

// In the actions' order.
constexpr std::array<ActionTexts, 7> actionTexts {{
    {HotkeyAction::saveReplay, "Save replay", "Saves whatever the replay length is set to."},
    {HotkeyAction::saveLast15, "Save last 15 seconds", "Saves a short clip regardless of the replay length."},
    {HotkeyAction::saveLast30, "Save last 30 seconds", "Saves a medium clip regardless of the replay length."},
    {HotkeyAction::pauseResume, "Pause or resume buffering", "Stops capturing without quitting Ombrix."},
    {HotkeyAction::openClips, "Open clips", "Opens the clip library."},
    {HotkeyAction::toggleMicrophone, "Toggle microphone", "Turns microphone capture on or off mid-session."},
    {HotkeyAction::toggleGameOverlay, "Toggle game overlay", "Opens or hides Capture, Library and Quick Editor over your game."},
}};

const ActionTexts &textsOf(HotkeyAction action)
{
    // The enumerator's value is the table index, so a table entry out of the enum's order would
    // show another action's texts. at() throws for a value beyond the table.
    return actionTexts.at(std::size_t(action));
}

std::optional<HotkeyAction> actionAt(int row)
{
    // Also turns away the row -1 of an invalid QModelIndex.
    if (row < 0 || row >= int(actionTexts.size()))
        return std::nullopt;
    return actionTexts[std::size_t(row)].action;
}

} // namespace

ShortcutPaneModel::ShortcutPaneModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

ShortcutPaneModel::~ShortcutPaneModel() = default;

void ShortcutPaneModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    connect(&model->settings(), &SettingsStore::hotkeysChanged, this, &ShortcutPaneModel::rowsChanged);
    connect(&model->hotkeys(), &HotkeyManager::failedActionsChanged, this, &ShortcutPaneModel::rowsChanged);
    Q_EMIT appModelChanged();
    // Rows read before the model was set showed no bindings, so they are announced once here
    // without waiting for a store signal.
    rowsChanged();
}

int ShortcutPaneModel::rowCount(const QModelIndex &parent) const
{
    // Items of a flat list have no children, so a valid parent has no rows. The count is constant,
    // and changes therefore need only dataChanged, with no insert or remove signals.
    return parent.isValid() ? 0 : int(actionTexts.size());
}

QVariant ShortcutPaneModel::data(const QModelIndex &index, int role) const
{
    const auto action = actionAt(index.row());
    if (!action || index.parent().isValid())
        return {};
    const ActionTexts &texts = textsOf(*action);
    const HotkeyBindings *bindings = m_model ? &m_model->settings().hotkeys() : nullptr;
    // Without a model this iterator is only a placeholder; hasBinding tests the pointer first, so
    // it is neither compared nor dereferenced.
    const auto bound = bindings ? bindings->find(*action) : HotkeyBindings::const_iterator {};
    const bool hasBinding = bindings && bound != bindings->end();
    switch (role) {
    case actionRole:
        return EnumText::toString(*action);
    case titleRole:
        return QString::fromUtf8(texts.title);
    case helpRole:
        return QString::fromUtf8(texts.description);
    case bindingRole:
        // A wrapped nullptr reaches QML as null, which a delegate can tell from a binding.
        return hasBinding ? QVariant::fromValue(bound->second) : QVariant::fromValue(nullptr);
    case hasBindingRole:
        return hasBinding;
    case isConflictingRole:
        // The set is worked out anew for each request, and only for rows that have a binding.
        return hasBinding && conflicts().contains(*action);
    case isFailedRole:
        return m_model && m_model->hotkeys().failedActions().contains(*action);
    default:
        return {};
    }
}

// QML delegates read the roles by these names, so a renamed entry must be renamed in the delegates
// too.
QHash<int, QByteArray> ShortcutPaneModel::roleNames() const
{
    return {
        {actionRole, "action"},
        {titleRole, "title"},
        {helpRole, "help"},
        {bindingRole, "binding"},
        {hasBindingRole, "hasBinding"},
        {isConflictingRole, "isConflicting"},
        {isFailedRole, "isFailed"},
    };
}

QString ShortcutPaneModel::title(HotkeyAction action)
{
    return QString::fromUtf8(textsOf(action).title);
}

QString ShortcutPaneModel::description(HotkeyAction action)
{
    return QString::fromUtf8(textsOf(action).description);
}

QString ShortcutPaneModel::header()
{
    return QStringLiteral("Shortcuts");
}

QString ShortcutPaneModel::footer()
{
    return PlatformTexts::shortcutsFooter.shown();
}

QString ShortcutPaneModel::conflictText()
{
    return QStringLiteral("This combination is used by another action.");
}

QString ShortcutPaneModel::failedText()
{
    return QStringLiteral("Another app already owns this combination.");
}

QString ShortcutPaneModel::removeToolTip()
{
    return QStringLiteral("Remove this shortcut");
}

QString ShortcutPaneModel::resetTitle()
{
    return QStringLiteral("Reset All to Defaults");
}

std::set<HotkeyAction> ShortcutPaneModel::conflicts() const
{
    return m_model ? HotkeyManager::conflicts(m_model->settings().hotkeys()) : std::set<HotkeyAction> {};
}

// Names two of the seven actions. A reset stores this map whole, so the other five end up without
// a binding.
HotkeyBindings ShortcutPaneModel::defaultBindings()
{
    // The same two a fresh installation gets.
    return {{HotkeyAction::saveReplay, defaultSaveReplayBinding}, {HotkeyAction::toggleGameOverlay, defaultToggleGameOverlayBinding}};
}

void ShortcutPaneModel::setBinding(int row, const QVariant &binding)
{
    const auto action = actionAt(row);
    if (!m_model || !action)
        return;
    HotkeyBindings bindings = m_model->settings().hotkeys();
    // Only a variant holding exactly a HotkeyBinding sets one; anything else, null included,
    // removes the row's binding. Erasing an action that has none leaves the map as it was.
    if (binding.metaType() == QMetaType::fromType<HotkeyBinding>())
        bindings.insert_or_assign(*action, binding.value<HotkeyBinding>());
    else
        bindings.erase(*action);
    store(bindings);
}

void ShortcutPaneModel::removeBinding(int row)
{
    // The null variant takes the erasing branch of setBinding(), which also checks the row and the
    // model.
    setBinding(row, QVariant::fromValue(nullptr));
}

void ShortcutPaneModel::resetAllToDefaults()
{
    store(defaultBindings());
}

void ShortcutPaneModel::store(const HotkeyBindings &bindings)
{
    m_model->settings().setHotkeys(bindings);
}

// Leaving out the list of roles tells views that all of them may have changed. One edit can reach
// other rows: giving an action a combination already in use can change the conflict mark on both.
void ShortcutPaneModel::rowsChanged()
{
    // Seven rows: every role of every row may follow one change of the map.
    Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}
