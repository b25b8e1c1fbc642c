#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

class UserDefaults;
struct ProductIconImage;

// The themed shortcut: a desktop launcher ("Ombrix.desktop") in a folder the
// user chose, normally the desktop, that starts the program and shows the
// themed application icon. It is created, remembered and kept up to date
// here. Only a file this object created and marked with its own random owner
// token (an extended attribute) is ever rewritten, moved or deleted; a file
// put in its place, a link, a FIFO or anything unmarked at the name is left
// alone and reported.
//
// The link lives under "themedDesktopShortcut" in the user defaults (JSON
// {"folderBookmark", "name", "token"}, the bookmark Base64). Every
// shortcut gets a PNG of its own in $XDG_DATA_HOME/Kelvane/shortcut-icons,
// so a shortcut that is no longer linked keeps its last icon.
// Main thread only.
class DesktopShortcut final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasLink READ hasLink NOTIFY linkChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged FINAL)

public:
    struct Link
    {
        QByteArray folderBookmark; // FolderBookmark of the folder that holds the shortcut
        QString name; // the shortcut's file name in that folder
        QString token; // the owner token in the file's mark

        bool operator==(const Link &) const = default;
    };

    enum class ShortcutError { invalidFolder, notOwned, stale, icon, marker };

    // A failure of connect or of a synchronisation: one of the shortcut's
    // own, or one of the system's as it came.
    class Error
    {
    public:
        Error(ShortcutError error)
            : m_shortcutError(error)
        { }
        static Error system(int errorNumber);
        static Error system(QString description);

        std::optional<ShortcutError> shortcutError() const { return m_shortcutError; }
        // The text the user sees.
        QString description() const;

        bool operator==(const Error &) const = default;

    private:
        Error() = default;

        std::optional<ShortcutError> m_shortcutError;
        QString m_systemDescription;
    };

    using MakeFolderBookmark = std::function<std::expected<QByteArray, Error>(const QString &folder)>;
    using ResolveFolderBookmark = std::function<std::expected<QString, Error>(const QByteArray &bookmark)>;
    // Gives the shortcut file the icon; true on success.
    using SetIcon = std::function<bool(const ProductIconImage &image, const QString &shortcut)>;

    static const QString defaultsKey; // "themedDesktopShortcut"
    static const QByteArray ownerMarkName; // "user.com.kelvane.shortcut-owner"
    // The free-name search gives up after this many names.
    static constexpr int nameLimit = 10000;

    // Reads the link from `defaults`, which must outlive the object.
    explicit DesktopShortcut(UserDefaults &defaults, MakeFolderBookmark makeFolderBookmark = defaultMakeFolderBookmark(),
        ResolveFolderBookmark resolveFolderBookmark = defaultResolveFolderBookmark(), SetIcon setIcon = defaultSetIcon(),
        QObject *parent = nullptr);

    // FolderBookmark of the folder.
    static MakeFolderBookmark defaultMakeFolderBookmark();
    // Where the bookmarked folder is; a folder that moved or was replaced
    // (or bytes that are no bookmark) is `stale`.
    static ResolveFolderBookmark defaultResolveFolderBookmark();
    // Writes the image's 512 (else 256) pixel picture as a PNG into
    // iconFolder(), named after the shortcut's owner token, and points the
    // shortcut's Icon key at it; the rewritten file keeps the mark.
    static SetIcon defaultSetIcon();
    // $XDG_DATA_HOME/Kelvane/shortcut-icons.
    static QString iconFolder();

    static QString describe(const Error &error) { return error.description(); }

    const std::optional<Link> &link() const { return m_link; }
    bool hasLink() const { return m_link.has_value(); }
    QString message() const { return m_message; }
    // The folder chooser shows a failed connect here.
    void setMessage(const QString &text);

    // Links a shortcut in `folder` that starts the program `target`: the
    // linked one when it is still there and ours, else a new one. Returns
    // its path.
    std::expected<QString, Error> connect(const QString &folder, const QString &target, const ProductIconImage &image);
    // Brings the linked shortcut up to date; failures go into message().
    void sync(const QString &target, const ProductIconImage &image);
    // Forgets the link; the file keeps its contents, mark and icon. (Not
    // named disconnect(): that would hide QObject's.)
    void disconnectShortcut();

Q_SIGNALS:
    void linkChanged();
    void messageChanged();

private:
    static bool validName(const QString &name);
    static bool isOwned(const QString &path, const QString &token);
    static std::expected<void, Error> mark(const QString &path, const QString &token);
    static std::expected<QString, Error> freeName(const QString &folder);
    static std::expected<QByteArray, Error> locationData(const QString &target);
    static std::expected<QString, Error> locationTarget(const QByteArray &data);

    std::expected<QString, Error> rebrand(const QString &path, const Link &link);
    std::expected<void, Error> update(const QString &shortcut, const QString &token, const QString &target, const ProductIconImage &image);
    std::expected<void, Error> persist(const Link &link);
    void setLink(std::optional<Link> link);

    UserDefaults &m_defaults;
    const SetIcon m_setIcon;
    const MakeFolderBookmark m_makeFolderBookmark;
    const ResolveFolderBookmark m_resolveFolderBookmark;
    std::optional<Link> m_link;
    QString m_message;
};
