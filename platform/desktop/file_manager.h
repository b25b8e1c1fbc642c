#pragma once

#include <QDBusConnection>
#include <QUrl>

// Opening and revealing files the way the desktop does. Main thread only;
// neither call waits for the desktop.
namespace FileManager {

// Opens the file with its default application.
bool open(const QUrl &file);

// Shows the file selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems). When no file manager answers on
// the bus, opens the folder that holds it instead.
void reveal(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus());

} // namespace FileManager
