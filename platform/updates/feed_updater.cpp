/*
 * Finds, fetches and installs a newer version of the program, driven by timers and transfer
 * callbacks. A check loads the feed, then its signature, and offers the update; an accepted offer
 * is downloaded, verified, unpacked and, once the delegate lets it, moved into place and launched.
 * m_stage is shared by all these steps: a check starts only from idle, and a late answer is
 * dropped when the stage has moved on. A failed check goes through checkEnded() and a failed
 * update through abort(), both of which return to idle.
 */
#include "platform/updates/feed_updater.h"

#include "platform/core/detached_program.h"
#include "platform/core/user_defaults.h"
#include "platform/updates/update_archive.h"
#include "platform/updates/update_signature.h"
#include "platform/updates/update_transfer.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

Q_LOGGING_CATEGORY(updatesLog, "app.kelvane.Kelvane.Updates", QtInfoMsg)

constexpr auto stagingPrefix = ".staging-";

// Call it right after the failing call, since any later one may overwrite errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Points `link` at `target` in one step: a new link renamed over the old.
bool switchLink(const QString &link, const QString &target)
{
    // The process id keeps two running copies from using the same temporary name. A leftover of
    // that name is unlinked first, because symlink() fails on an existing path.
    const QString fresh = link + QStringLiteral(".new-") + QString::number(::getpid());
    ::unlink(QFile::encodeName(fresh).constData());
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(fresh).constData()) != 0)
        return false;
    // rename() replaces the old link atomically, so anyone who opens it finds either the old
    // target or the new one, never a missing link.
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) != 0) {
        // The clean-up may change errno, and the caller reads it for the message.
        const int error = errno;
        ::unlink(QFile::encodeName(fresh).constData());
        errno = error;
        return false;
    }
    return true;
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    return DetachedProgram::start({.program = program, .arguments = arguments}).has_value();
}

} // namespace

FeedUpdater::FeedUpdater(SoftwareUpdaterDelegate &delegate, Settings settings, QObject *parent)
    : SoftwareUpdater(parent)
    , m_delegate(delegate)
    , m_settings(std::move(settings))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    if (!m_settings.launch)
        m_settings.launch = startDetached;
    // A setting that was never stored counts as on.
    if (m_settings.defaults)
        m_automatic = m_settings.defaults->boolean(QString::fromLatin1(automaticChecksKey)).value_or(true);
    m_schedule = new QTimer(this);
    // Single shot, because checkInBackground() arms the next run itself.
    m_schedule->setSingleShot(true);
    connect(m_schedule, &QTimer::timeout, this, &FeedUpdater::checkInBackground);
}

FeedUpdater::~FeedUpdater()
{
    // The transfer goes first: its callback uses this object, and a download writes into the
    // folder removed next.
    m_transfer.reset();
    if (m_stage != Stage::installing)
        removeStaging();
}

void FeedUpdater::start()
{
    // A second call must not restart the timer or announce the change again.
    if (m_started)
        return;
    m_started = true;
    if (m_automatic)
        schedule(m_settings.firstCheckDelay);
    Q_EMIT canCheckForUpdatesChanged();
}

bool FeedUpdater::canCheckForUpdates() const
{
    return m_started && m_stage == Stage::idle;
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool value)
{
    // Stored even when the value is unchanged. A failed write is only logged, and the new value
    // still applies to this run.
    if (m_settings.defaults && !m_settings.defaults->set(QString::fromLatin1(automaticChecksKey), value))
        qCWarning(updatesLog) << "Could not store the automatic update check setting";
    if (value == m_automatic)
        return;
    m_automatic = value;
    if (!value)
        m_schedule->stop();
    else if (m_started)
        schedule(m_settings.firstCheckDelay);
    Q_EMIT automaticallyChecksForUpdatesChanged();
}

void FeedUpdater::checkForUpdates()
{
    if (canCheckForUpdates())
        check(true);
}

void FeedUpdater::checkInBackground()
{
    // Armed before the stage is looked at, so a run skipped because an update is under way does
    // not end the series.
    if (m_automatic && m_started)
        schedule(m_settings.checkInterval);
    if (canCheckForUpdates())
        check(false);
}

void FeedUpdater::schedule(std::chrono::milliseconds delay)
{
    m_schedule->start(delay);
}

void FeedUpdater::check(bool userInitiated)
{
    // Leaving idle before the transfer exists keeps a second check from starting meanwhile.
    setStage(Stage::checking);
    const UpdateTransfer::Limits limits {
        .maximumBytes = UpdateFeed::feedSizeLimit, .stallTimeout = m_settings.stallTimeout, .deadline = m_settings.feedDeadline};
    m_transfer = std::make_unique<UpdateTransfer>(
        *m_network, m_settings.feedUrl, limits, nullptr, [this, userInitiated](const QString &error, const QByteArray &feed) {
            // An empty error string is how a transfer reports success.
            if (!error.isEmpty())
                checkEnded(userInitiated, error);
            else
                onFeed(userInitiated, feed);
        });
}

void FeedUpdater::onFeed(bool userInitiated, const QByteArray &feed)
{
    QUrl signatureUrl = m_settings.feedUrl;
    // Only the path gets the suffix, so a query in the address stays behind it: /feed.json?a=1
    // becomes /feed.json.sig?a=1.
    signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".sig"));
    const UpdateTransfer::Limits limits {
        .maximumBytes = UpdateFeed::signatureSizeLimit, .stallTimeout = m_settings.stallTimeout, .deadline = m_settings.feedDeadline};
    // The feed is captured by value, as it must outlive this call until the signature arrives.
    m_transfer = std::make_unique<UpdateTransfer>(
        *m_network, signatureUrl, limits, nullptr, [this, userInitiated, feed](const QString &error, const QByteArray &signature) {
            if (!error.isEmpty())
                return checkEnded(userInitiated, error);
            // Nothing of the feed is read before its signature holds.
            if (const auto verified = UpdateSignature::verify(feed, signature, m_settings.publicKey); !verified)
                return checkEnded(userInitiated, QStringLiteral("The update feed is not signed by Ombrix. ") + verified.error());
            const auto update = UpdateFeed::parse(feed, m_settings.feedUrl);
            if (!update)
                return checkEnded(userInitiated, update.error());
            const auto order = UpdateFeed::compareVersions(update->version, m_settings.currentVersion);
            // Versions that cannot be compared are treated like an equal or older one, so a signed
            // but outdated feed never leads to a downgrade. With 1.4.0 running, an offer of 1.4.0
            // or 1.3.0 ends here.
            if (!order || *order <= 0) {
                qCInfo(updatesLog).noquote() << "No newer version than" << m_settings.currentVersion << "is offered";
                setStage(Stage::idle);
                if (userInitiated && m_settings.windows.upToDate)
                    m_settings.windows.upToDate(m_settings.currentVersion);
                return;
            }
            // The delegate is asked only once a newer version is known, and its refusal ends the
            // check like any other error.
            if (const auto proceed = m_delegate.shouldProceedWithUpdate(); !proceed)
                return checkEnded(userInitiated, proceed.error().localizedDescription);

            qCInfo(updatesLog).noquote() << "Version" << update->version << "is available";
            setStage(Stage::offering);
            // With no window there is nobody to answer the offer, and staying in the offering
            // stage would block later checks.
            if (!m_settings.windows.available) {
                setStage(Stage::idle);
                return;
            }
            m_settings.windows.available(*update, m_settings.currentVersion, [self = QPointer(this), update = *update](bool install) {
                // The window may answer after this object is gone, or twice; an answer outside the
                // offering stage does nothing.
                if (!self || self->m_stage != Stage::offering)
                    return;
                if (install)
                    self->download(update);
                else
                    self->setStage(Stage::idle);
            });
        });
}

void FeedUpdater::checkEnded(bool userInitiated, const QString &error)
{
    m_transfer.reset();
    setStage(Stage::idle);
    qCWarning(updatesLog).noquote() << "Update check failed:" << error;
    if (userInitiated && m_settings.windows.error)
        m_settings.windows.error(error);
}

void FeedUpdater::download(const UpdateFeed &update)
{
    setStage(Stage::downloading);
    // Numbers this download, so a relaunch callback kept by the delegate from an earlier one
    // cannot install this one.
    ++m_session;
    // A private folder beside the install, so the new version moves in by rename.
    QByteArray pattern = QFile::encodeName(m_settings.install.root + u'/' + QLatin1String(stagingPrefix)) + "XXXXXX";
    // mkdtemp() fills in the X characters in place, so the pattern holds the real path afterwards.
    // The folder is open to this user only.
    if (!::mkdtemp(pattern.data()))
        return abort(QStringLiteral("Cannot make a folder for the download: ") + systemError());
    m_staging = QFile::decodeName(pattern);
    // The transfer gets a bare pointer to the file; the copy of the shared pointer in the callback
    // keeps the file alive.
    auto archive = std::make_shared<QFile>(m_staging + QStringLiteral("/update.tar.gz"));
    if (!archive->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return abort(QStringLiteral("Cannot store the download: ") + archive->errorString());
    // The length comes from the verified feed and is both the limit and the exact size expected.
    // Unlike the feed requests, this one sets no deadline, only a stall timeout.
    const UpdateTransfer::Limits limits {
        .maximumBytes = update.length, .exactBytes = update.length, .stallTimeout = m_settings.stallTimeout};
    qCInfo(updatesLog).noquote() << "Downloading version" << update.version;
    m_transfer = std::make_unique<UpdateTransfer>(
        *m_network, update.url, limits, archive.get(), [this, archive, update](const QString &error, const QByteArray &) {
            // Closing writes out buffered data before onDownloaded() opens the same file for
            // reading.
            archive->close();
            onDownloaded(update, error);
        });
}

void FeedUpdater::onDownloaded(const UpdateFeed &update, const QString &error)
{
    m_transfer.reset();
    if (!error.isEmpty())
        return abort(error);
    QFile archive(m_staging + QStringLiteral("/update.tar.gz"));
    if (!archive.open(QIODevice::ReadOnly))
        return abort(QStringLiteral("Cannot read the download: ") + archive.errorString());
    // The archive is opened only once its signature holds.
    const uchar *bytes = archive.map(0, archive.size());
    if (!bytes)
        return abort(QStringLiteral("Cannot read the download: ") + archive.errorString());
    // Checked over the whole file as stored on disk, with the signature that the verified feed
    // carried.
    const auto verified = UpdateSignature::verify(
        QByteArrayView(reinterpret_cast<const char *>(bytes), archive.size()), update.signature, m_settings.publicKey);
    archive.unmap(const_cast<uchar *>(bytes));
    archive.close();
    if (!verified)
        return abort(QStringLiteral("The update is not signed by Ombrix. ") + verified.error());
    if (const auto unpacked = UpdateArchive::unpack(archive.fileName(), m_staging + QStringLiteral("/version")); !unpacked)
        return abort(unpacked.error());
    QFile::remove(archive.fileName());

    // Set before the delegate is asked, because it may call relaunch from within
    // shouldPostponeRelaunch() and the callback works only in this stage.
    setStage(Stage::relaunchHeld);
    const quint64 session = m_session;
    auto relaunch = [self = QPointer(this), session, update] {
        if (self && self->m_session == session && self->m_stage == Stage::relaunchHeld)
            self->install(update);
    };
    // The delegate may keep the callback and call it later. Calling it more than once is harmless,
    // since install() leaves the held stage at once.
    if (!m_delegate.shouldPostponeRelaunch(relaunch))
        relaunch();
    else
        qCInfo(updatesLog).noquote() << "The relaunch for version" << update.version << "waits";
}

void FeedUpdater::install(const UpdateFeed &update)
{
    setStage(Stage::installing);
    m_delegate.willRelaunchApplication();
    const InstallLayout &layout = m_settings.install;
    const QString target = layout.root + u'/' + update.version;
    // Read before the switch, as it is needed to go back if the launch fails and to spare that
    // version in the clean-up.
    const QString previous = InstallLayout::linkText(layout.currentLink());
    const QByteArray targetPath = QFile::encodeName(target);

    // A folder of this version left by an update that never finished.
    if (QFileInfo::exists(target)) {
        // The folder is in use if the link names it or the running program came from it, so it
        // must not be deleted.
        if (previous == update.version || layout.version == update.version)
            return abort(QStringLiteral("Version %1 is already installed.").arg(update.version));
        QDir(target).removeRecursively();
    }
    // The folder is complete before the link is touched, so the link never names a half-written
    // version. The rename works because staging lies under the same root.
    if (::rename(QFile::encodeName(m_staging + QStringLiteral("/version")).constData(), targetPath.constData()) != 0)
        return abort(QStringLiteral("Cannot move the new version into place: ") + systemError());
    if (!switchLink(layout.currentLink(), update.version)) {
        // Taken before the removal below, which may change errno.
        const QString reason = systemError();
        QDir(target).removeRecursively();
        return abort(QStringLiteral("Cannot switch to the new version: ") + reason);
    }
    const QString program = layout.currentProgram();
    // Started through the link, which already names the new version. If that fails, the link goes
    // back, say from 1.5.0 to 1.4.0, and the new folder is deleted only when this worked;
    // otherwise the link would point at nothing.
    if (!m_settings.launch(program, {QStringLiteral("--relaunched")})) {
        // Back to the version that runs, as if nothing happened.
        if (!previous.isEmpty() && switchLink(layout.currentLink(), previous))
            QDir(target).removeRecursively();
        return abort(QStringLiteral("The new version did not start (%1).").arg(program));
    }
    qCInfo(updatesLog).noquote() << "Version" << update.version << "is installed and started; quitting";

    // The version that ran until now stays; older ones and leftovers go.
    const QDir root(layout.root);
    // Links are left out of the list, so the link to the current version is never a candidate.
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        // The linked and the running version can differ, so both are spared. Updating from 1.4.0
        // to 1.5.0 keeps these two and removes 1.3.0; names that are no version stay unless they
        // are staging folders.
        const bool oldVersion = InstallLayout::isVersion(name) && name != update.version && name != previous && name != layout.version;
        if (oldVersion || name.startsWith(QLatin1String(stagingPrefix)))
            QDir(root.filePath(name)).removeRecursively();
    }
    // The loop above has already removed this folder. The stage stays at installing, so no new
    // check can start before the program quits.
    m_staging.clear();
    if (m_settings.quit)
        m_settings.quit();
}

// Cleans up and returns to idle before telling anyone, so the delegate or the window finds the
// updater ready for a new check. Unlike a failed background check, this is shown to the user
// however the check began.
void FeedUpdater::abort(const QString &error)
{
    m_transfer.reset();
    removeStaging();
    qCWarning(updatesLog).noquote() << "Update aborted:" << error;
    setStage(Stage::idle);
    m_delegate.didAbort(SoftwareUpdateError {.domain = QString::fromLatin1(errorDomain), .code = 1, .localizedDescription = error});
    if (m_settings.windows.error)
        m_settings.windows.error(error);
}

void FeedUpdater::removeStaging()
{
    // The path is cleared as it is taken, so a repeated call does nothing.
    if (!m_staging.isEmpty())
        QDir(std::exchange(m_staging, {})).removeRecursively();
}

void FeedUpdater::setStage(Stage stage)
{
    // Compared before and after, so the signal fires when leaving or reaching idle but not between
    // two busy stages, such as checking to offering.
    const bool could = canCheckForUpdates();
    m_stage = stage;
    if (could != canCheckForUpdates())
        Q_EMIT canCheckForUpdatesChanged();
}
