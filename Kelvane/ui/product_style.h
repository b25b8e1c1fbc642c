#pragma once

#include "Kelvane/ui/product_theme.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// `ProductStyle.theme`, attached to any item: the theme a ProductAppearance
// above it set, so a view finds the window's palette and density without
// having them passed down; outside every ProductAppearance, the shared
// defaults. Setting it makes the item the source for its subtree. Popups
// count as children of the item they belong to. Main thread.
class ProductStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached only: ProductStyle.theme")
    QML_ATTACHED(ProductStyle)
    Q_PROPERTY(ProductTheme *theme READ theme WRITE setTheme RESET resetTheme NOTIFY themeChanged FINAL)

public:
    explicit ProductStyle(QObject *owner);

    static ProductStyle *qmlAttachedProperties(QObject *owner);

    // The theme that reaches `object`, whether or not it ever asked.
    static ProductTheme *themeFor(QObject *object);

    ProductTheme *theme() const;
    void setTheme(ProductTheme *theme);
    void resetTheme();

Q_SIGNALS:
    void themeChanged();

private Q_SLOTS:
    // Looks again for the theme of the owner and below.
    void refresh();

private:
    // Looks again for the owner's theme only.
    void resolve();
    static void refreshAt(QObject *object);
    static void refreshBelow(QQuickItem *item);

    QPointer<ProductTheme> m_own; // set here: the owner's subtree uses it
    QPointer<ProductTheme> m_resolved;
};
