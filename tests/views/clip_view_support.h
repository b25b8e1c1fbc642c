#pragma once

#include "Kelvane/clips/clip.h"
#include "tests/support/view_harness.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class ClipMetadataStore;
class ClipStore;
class QQuickItem;
class QQuickView;

// Views over the real model with real MP4 clips in its clips folder.
class ClipViewTest : public ViewTest
{
protected:
    // Every test moves clips to a Trash of its own.
    void SetUp() override;

    ClipStore &store() const;
    ClipMetadataStore &metadata() const;
    QString folder() const;

    // A real 1 s clip saved as "<stem>.mp4", listed by the store.
    Clip addClip(const QString &stem);
    // Lists the folder again and waits for the new list.
    void refresh();
    // The clip the store lists under that name; an empty clip when none.
    Clip listed(const QString &stem) const;

private:
    QTemporaryDir m_trash;
};

// Every item named `name` under `under`, itself included.
QList<QQuickItem *> namedItems(QQuickItem *under, const QString &name);
// The one item named `name` under `under`; null when none or several.
QQuickItem *oneItem(QQuickItem *under, const QString &name);
// The item's centre in the window.
QPoint centreOf(const QQuickItem &item);
// Types the Latin-1 text into the window's focused item.
void typeText(QQuickView &view, const QString &text);
// Waits until the window has drawn what is pending.
void settle(QQuickView &view);
