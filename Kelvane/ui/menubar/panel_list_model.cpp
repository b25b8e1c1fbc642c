/*
 * Feeds QML views a flat list of named values. Each role name is numbered Qt::UserRole plus its
 * place in the list, and data() subtracts that again to find the name to look up. Owners pass a
 * full set of rows to assign(), which compares it with the old one and tells the views only what
 * they need.
 */
#include "Kelvane/ui/menubar/panel_list_model.h"

#include <utility>

PanelListModel::PanelListModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
{ }

int PanelListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant PanelListModel::data(const QModelIndex &index, int role) const
{
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows[index.row()].value(QString::fromLatin1(m_roles[column]));
}

QHash<int, QByteArray> PanelListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + int(i), m_roles[i]);
    return names;
}

QVariant PanelListModel::value(int row, const QString &role) const
{
    return row >= 0 && row < count() ? m_rows[row].value(role) : QVariant();
}

void PanelListModel::assign(QList<QVariantMap> rows)
{
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        Q_EMIT countChanged();
        return;
    }
    // Rows are compared by position, so a list of the same length in a new order is announced as
    // changed rows, not as moves.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}
