#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// A short list the tray panel shows (chips, quick saves, profiles, footer
// rows, recent clips): rows of named values, one role per name. The panel's
// view models replace the rows whole; only rows that really changed are
// announced, and a change of length resets the list. Main thread.
class PanelListModel final : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's view models")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    // The role names, in role order; every row holds a value for each.
    explicit PanelListModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QVariantMap> &rows() const { return m_rows; }
    // A row's value under a role name; invalid out of range.
    Q_INVOKABLE QVariant value(int row, const QString &role) const;

    void assign(QList<QVariantMap> rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};
