#pragma once

#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A signing key made for the run with scripts/sign-update, and what the
// script makes with it.
class UpdateKey final
{
public:
    UpdateKey();

    bool isValid() const { return !m_public.isEmpty(); }
    // Base64 of the raw public key, as the build setting holds it.
    QByteArray publicKeyText() const { return m_public; }
    QByteArray publicKey() const { return QByteArray::fromBase64(m_public); }
    // The detached signature of `bytes` (Base64).
    QByteArray sign(const QByteArray &bytes) const;
    // A release of `folder`'s content; the files' bytes by name
    // ("archive", "feed", "signature").
    struct Release
    {
        QByteArray archive;
        QByteArray feed;
        QByteArray feedSignature;
    };
    Release release(const QString &folder, const QString &version, const QUrl &archiveUrl, const QString &notes) const;

private:
    QTemporaryDir m_folder;
    QByteArray m_public;
};

// Keys made once per test program.
const UpdateKey &testKey();
const UpdateKey &otherTestKey();

// Every path under `folder`, relative and sorted, hidden ones included.
QStringList folderTree(const QString &folder);

// Runs scripts/sign-update; its standard output, empty on failure.
QByteArray runSignUpdate(const QStringList &arguments);

// A gzip-compressed ustar archive of the given entries, for archives the
// script would never make.
struct TarEntry
{
    QByteArray name;
    char type = '0';
    QByteArray data {};
    int mode = 0644;
    QByteArray linkTarget {};
};
QByteArray makeTarGz(const QList<TarEntry> &entries);
