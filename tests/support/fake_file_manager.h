/*
 * Stands in for the desktop's reveal service on a test bus, turning each ShowItems call into the
 * shown signal with the URIs it carried.
 */
#pragma once

#include "tests/support/test_bus.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

// The desktop's file manager, as far as revealing goes.
class FakeFileManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FakeFileManager(TestBus &bus)
        : m_bus(bus.connect())
    {
        // The object goes first, so a caller that sees the name can already reach it.
        m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { Q_EMIT shown(uris); }

Q_SIGNALS:
    void shown(const QStringList &uris);

private:
    QDBusConnection m_bus;
};
