#pragma once

#include "Kelvane/base/hotkey_binding.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <set>

class AppModel;

// What the Shortcuts pane shows and does: one row per hotkey action, in the
// actions' order, with its binding in the settings store and its markers
// (shared with another action; refused at the last registration). Every edit
// goes into the store, which persists it; the model's hotkey manager
// registers the result. Main thread.
class ShortcutPaneModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(QString header READ header CONSTANT FINAL)
    Q_PROPERTY(QString footer READ footer CONSTANT FINAL)
    Q_PROPERTY(QString conflictText READ conflictText CONSTANT FINAL)
    Q_PROPERTY(QString failedText READ failedText CONSTANT FINAL)
    Q_PROPERTY(QString removeToolTip READ removeToolTip CONSTANT FINAL)
    Q_PROPERTY(QString resetTitle READ resetTitle CONSTANT FINAL)

public:
    enum Role {
        actionRole = Qt::UserRole + 1, // the action's raw value
        titleRole,
        helpRole,
        bindingRole, // a HotkeyBinding, or null when unbound
        hasBindingRole,
        isConflictingRole,
        isFailedRole,
    };

    explicit ShortcutPaneModel(QObject *parent = nullptr);
    ~ShortcutPaneModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the rows follow that model's store and hotkey manager.
    void setAppModel(AppModel *model);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString title(HotkeyAction action);
    static QString description(HotkeyAction action);
    static QString header();
    static QString footer();
    static QString conflictText();
    static QString failedText();
    static QString removeToolTip();
    static QString resetTitle();

    // Every action whose binding another action shares, over the stored map.
    std::set<HotkeyAction> conflicts() const;

    // What "Reset All to Defaults" stores.
    static HotkeyBindings defaultBindings();

    // The recorder's write: a HotkeyBinding replaces the row's entry, null
    // (or anything else) removes it.
    Q_INVOKABLE void setBinding(int row, const QVariant &binding);
    // The remove button.
    Q_INVOKABLE void removeBinding(int row);
    // Replaces the whole map with the defaults in one assignment.
    Q_INVOKABLE void resetAllToDefaults();

Q_SIGNALS:
    void appModelChanged();

private:
    void rowsChanged();
    void store(const HotkeyBindings &bindings);

    QPointer<AppModel> m_model;
};
