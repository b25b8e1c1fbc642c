#include "Kelvane/ui/product_style.h"

#include "Kelvane/ui/product_theme.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace {

bool isPopup(const QObject *object)
{
    return object && object->inherits("QQuickPopup");
}

// Where a theme would come from above `object`. A popup's items hang under
// the window's overlay, not under the item the popup belongs to.
QObject *themeParent(QObject *object)
{
    if (isPopup(object))
        return object->property("parent").value<QQuickItem *>();
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item)
        return nullptr;
    if (isPopup(item->parent()))
        return item->parent();
    return item->parentItem();
}

ProductStyle *existingStyle(QObject *object)
{
    if (!object)
        return nullptr;
    return qobject_cast<ProductStyle *>(qmlAttachedPropertiesObject<ProductStyle>(object, false));
}

} // namespace

ProductStyle::ProductStyle(QObject *owner)
    : QObject(owner)
{
    if (auto *item = qobject_cast<QQuickItem *>(owner)) {
        connect(item, &QQuickItem::parentChanged, this, &ProductStyle::refresh);
        // Also when a subtree made elsewhere (a card's content, a whole
        // root) joins a window: every item of it hears this one.
        connect(item, &QQuickItem::windowChanged, this, &ProductStyle::resolve);
    } else if (isPopup(owner))
        connect(owner, SIGNAL(parentChanged()), this, SLOT(refresh()));
    m_resolved = themeFor(owner);
}

ProductStyle *ProductStyle::qmlAttachedProperties(QObject *owner)
{
    return new ProductStyle(owner);
}

ProductTheme *ProductStyle::themeFor(QObject *object)
{
    for (QObject *at = object; at; at = themeParent(at)) {
        if (ProductStyle *style = existingStyle(at); style && style->m_own)
            return style->m_own;
    }
    return &ProductTheme::shared();
}

ProductTheme *ProductStyle::theme() const
{
    if (m_own)
        return m_own;
    return m_resolved ? m_resolved.data() : &ProductTheme::shared();
}

void ProductStyle::setTheme(ProductTheme *theme)
{
    if (theme == m_own)
        return;
    m_own = theme;
    refresh();
}

void ProductStyle::resetTheme()
{
    setTheme(nullptr);
}

void ProductStyle::resolve()
{
    ProductTheme *const before = theme();
    m_resolved = themeFor(parent());
    if (theme() != before)
        Q_EMIT themeChanged();
}

void ProductStyle::refresh()
{
    resolve();
    // Views below may have looked before this one was set (QML evaluates
    // children's bindings first) or may now sit under another source.
    if (auto *item = qobject_cast<QQuickItem *>(parent()))
        refreshBelow(item);
    else if (isPopup(parent()))
        refreshAt(parent()->property("contentItem").value<QQuickItem *>());
}

void ProductStyle::refreshAt(QObject *object)
{
    if (!object)
        return;
    if (ProductStyle *style = existingStyle(object))
        style->refresh();
    else if (auto *item = qobject_cast<QQuickItem *>(object))
        refreshBelow(item);
    else if (isPopup(object))
        refreshAt(object->property("contentItem").value<QQuickItem *>());
}

void ProductStyle::refreshBelow(QQuickItem *item)
{
    for (QQuickItem *child : item->childItems())
        refreshAt(child);
    // Popups declared inside an item are its QObject children.
    for (QObject *child : item->children()) {
        if (isPopup(child))
            refreshAt(child);
    }
}
