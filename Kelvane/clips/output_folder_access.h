#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class UserDefaults;
class FolderScope;

// The clips folder the user chose, remembered across launches.
//
// The choice is kept under "outputFolderAccess.v1" (JSON {"path", "bookmark"},
// the bookmark Base64) and, in the older form, as the plain path under
// "outputDirectory". On Linux the bookmark is the folder's path with its
// device and inode numbers (FolderBookmark), so a renamed folder is found
// again and a replaced one is noticed; every use checks that the folder
// exists and is writable.
//
// `accessError` is set when restoring the remembered folder failed,
// `selectionError` when remembering a newly chosen one failed; both are
// user-facing texts, empty when there is nothing to say. A choice counts as
// remembered only once the settings file really holds it.
// Main thread only.
class OutputFolderAccess final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString directory READ directory NOTIFY directoryChanged FINAL)
    Q_PROPERTY(QString accessError READ accessError NOTIFY accessErrorChanged FINAL)
    Q_PROPERTY(QString selectionError READ selectionError NOTIFY selectionErrorChanged FINAL)

public:
    struct Resolution
    {
        QString path;
        bool isStale = false; // resolved, but the bookmark should be made again
    };

    // The platform steps, replaceable in tests. stopScope may run on any thread.
    struct Operations
    {
        std::function<std::optional<QByteArray>(const QString &folder)> makeBookmark;
        std::function<std::optional<Resolution>(const QByteArray &bookmark)> resolveBookmark;
        std::function<bool(const QString &folder)> startScope;
        std::function<void(const QString &folder)> stopScope;

        static Operations platform();
    };

    static const QString reconnectText;
    static const QString chooseOnceText;
    static const QString selectionFailedText;

    // Restores the remembered folder; never fails, problems become accessError.
    OutputFolderAccess(UserDefaults &defaults, const QString &fallbackDirectory, Operations operations = Operations::platform(),
        QObject *parent = nullptr);
    ~OutputFolderAccess() override;

    // Absolute path of the clips folder.
    QString directory() const { return m_directory; }
    QString accessError() const { return m_accessError; }
    // The access error, or none: as the clip store takes it.
    std::optional<QString> accessProblem() const { return m_accessError.isEmpty() ? std::nullopt : std::optional<QString>(m_accessError); }
    QString selectionError() const { return m_selectionError; }

    // Makes a chosen folder the clips folder and remembers it. True when the
    // folder is usable and stored; otherwise false with selectionError set and
    // everything else as it was.
    Q_INVOKABLE bool select(const QUrl &folder);

signals:
    void directoryChanged();
    void accessErrorChanged();
    void selectionErrorChanged();

private:
    enum class AcquireError { readNoPermission, noSuchFile, writeNoPermission };

    std::expected<std::unique_ptr<FolderScope>, AcquireError> acquire(const QString &path);
    bool persist(const QString &path, const QByteArray &bookmark);
    bool restore();

    void setDirectory(const QString &path);
    void setAccessError(const QString &text);
    void setSelectionError(const QString &text);

    UserDefaults &m_defaults;
    const Operations m_operations;
    // Every folder whose access is held; entries stay for the life of the process.
    std::map<QString, std::unique_ptr<FolderScope>> m_scopes;
    QString m_directory;
    QString m_accessError;
    QString m_selectionError;
};
