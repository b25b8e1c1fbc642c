/*
 * Assembles an app model for tests from a temporary folder, real services and a fake capture
 * engine. The constructor settles the folders and settings first, then moves the finished services
 * into the model; after that a test steers it through the fields the services were given. The
 * permission and game helpers change such a field, refresh the model and return once the refresh
 * is done, so a test can check the result at once.
 */
#include "tests/app/model_harness.h"
#include "tests/app/fake_permissions.h"

#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "tests/app/fake_permissions.h"
#include "tests/support/bounds.h"
#include "tests/support/media_samples.h"

#include <QDir>
#include <QTest>

ModelHarness::ModelHarness(const QDBusConnection &bus, Options options)
    : defaults(root.filePath(QStringLiteral("settings.conf")))
    , clipsFolder(options.clipsFolder.value_or(root.filePath(QStringLiteral("Clips"))))
    , granted(options.granted)
{
    if (options.makesClipsFolder)
        QDir().mkpath(clipsFolder);
    // The fallback is normally the clips folder itself. With a remembered folder it must be a
    // different path, or a test could not tell which of the two is in use.
    QString fallback = clipsFolder;
    if (options.folderAccessError) {
        defaults.set(QStringLiteral("outputDirectory"), clipsFolder);
        fallback = root.filePath(QStringLiteral("Elsewhere"));
    }
    auto fake = std::make_unique<FakeCaptureControl>();
    // Taken before the move below. Moving a unique_ptr leaves the object where it is, so this
    // pointer stays good while the model keeps the service.
    capture = fake.get();
    AppModel::Services services;
    services.settings = std::make_unique<SettingsStore>(defaults, std::make_unique<OutputFolderAccess>(defaults, fallback));
    if (options.settings)
        options.settings(*services.settings);
    // The lambda reads the flag at each call, so a later setPermission is seen without rebuilding
    // the service.
    services.permissions = std::make_unique<PermissionsManager>(
        options.permissions ? std::move(*options.permissions) : fakePermissionPlatform([this] { return granted.load(); }));
    services.capture = std::move(fake);
    services.notifications = std::make_unique<NotificationManager>(bus, [this](const QString &name) { sounds << name; });
    services.games = std::make_unique<GameDetector>(games.sources(), &defaults, options.sessions, workspace);
    if (options.hotkeys)
        services.hotkeys = std::make_unique<HotkeyManager>(std::move(options.hotkeys));
    if (options.gameCatalog)
        services.gameCatalog = options.gameCatalog(defaults);
    services.metadata = std::make_unique<ClipMetadataStore>(root.filePath(QStringLiteral("Support")));
    services.exports = &exports;
    services.clipWrite = std::move(options.clipWrite);
    services.clipDuration = std::move(options.clipDuration);
    model = std::make_unique<AppModel>(std::move(services), options.timing);
}

void ModelHarness::setPermission(bool grant)
{
    // The flag must change before the refresh, which would otherwise report the old answer.
    granted = grant;
    bool done = false;
    model->permissions().refresh([&](PermissionsManager::Status) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
}

void ModelHarness::setGames(std::vector<GameApplication> apps)
{
    games.apps = std::move(apps);
    ASSERT_TRUE(finishes(model->games().refresh()));
}

void BusTest::SetUp()
{
    // Skipping here also skips the test body. A derived SetUp that calls this one still has to
    // look at IsSkipped() before going on.
    if (!bus.failure().isEmpty())
        GTEST_SKIP() << "no test bus: " << bus.failure().toStdString();
    connection = bus.connect();
}

ReplaySnapshot replaySnapshot(const std::vector<EncodedSample> &video, MediaTime offset, std::int64_t audioFrames)
{
    ReplaySnapshot result;
    for (const EncodedSample &sample : MediaSamples::shifted(video, offset))
        result.video.push_back(*BufferedVideoFrame::make(sample));
    for (const AudioSampleBuffer &block : MediaSamples::tone(offset, audioFrames, [](std::int64_t k) { return MediaSamples::sine(k); }))
        result.audio.push_back(*BufferedAudioFrame::make(block, MicrophoneChannelMode::stereo));
    return result;
}
