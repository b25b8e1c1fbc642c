#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUrl>

// The rows of an application chooser: each application's name, a detail
// under it ("Default") and its icon, fixed once made. Main thread.
class ApplicationChoiceModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    struct Choice
    {
        QString name {};
        QString detail {}; // empty: none
        QUrl icon {}; // an image URL; empty: none

        bool operator==(const Choice &) const = default;
    };

    enum Role { nameRole = Qt::UserRole + 1, detailRole, iconRole };

    explicit ApplicationChoiceModel(QList<Choice> choices, QObject *parent = nullptr);

    const QList<Choice> &choices() const { return m_choices; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Choice> m_choices;
};
