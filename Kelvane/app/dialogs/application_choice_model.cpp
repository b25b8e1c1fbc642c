/*
 * Serves a fixed list of choices to a view as a flat list model, one row per choice.
 */
#include "Kelvane/app/dialogs/application_choice_model.h"

ApplicationChoiceModel::ApplicationChoiceModel(QList<Choice> choices, QObject *parent)
    : QAbstractListModel(parent)
    , m_choices(std::move(choices))
{ }

int ApplicationChoiceModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_choices.size());
}

QVariant ApplicationChoiceModel::data(const QModelIndex &index, int role) const
{
    // Also refuses an index of another model or past the last row, which keeps at() below in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Choice &choice = m_choices.at(index.row());
    switch (role) {
    case nameRole:
    case Qt::DisplayRole:
        return choice.name;
    case detailRole:
        return choice.detail;
    case iconRole:
        return choice.icon;
    default:
        return {};
    }
}

QHash<int, QByteArray> ApplicationChoiceModel::roleNames() const
{
    return {{nameRole, "name"}, {detailRole, "detail"}, {iconRole, "iconUrl"}};
}
