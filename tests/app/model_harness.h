#pragma once

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/games/game_detector.h"
#include "platform/core/notification_center.h"
#include "platform/core/user_defaults.h"
#include "platform/media/encoded_sample.h"
#include "platform/media/media_time.h"
#include "tests/app/fake_capture_control.h"
#include "tests/games/detector_sources.h"
#include "tests/support/test_bus.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable failures.
inline void PrintTo(const StatusMessage &message, std::ostream *out)
{
    *out << (message.kind == StatusMessage::Kind::success ? "success \"" : "failure \"") << message.text.toStdString() << '"';
}

// One model with its own settings file, clips folder, metadata folder and
// export registry, over the real services except the capture engine.
struct ModelHarness
{
    struct Options
    {
        std::optional<QString> clipsFolder {}; // none: "Clips" in the harness's folder
        bool makesClipsFolder = false; // before the settings look at it
        // The clips folder is remembered without a grant: known, but it may
        // not be touched.
        bool folderAccessError = false;
        bool granted = false; // screen capture permission
        GameSessionOptions sessions {};
        AppModel::Timing timing {};
        AppModel::ClipWrite clipWrite {};
        std::function<void(SettingsStore &)> settings {}; // run before the model is made
        HotkeyManager::BackendFactory hotkeys {}; // none: the model's own
        // none: capture permitted exactly while `granted`, nothing launched or opened
        std::optional<PermissionsManager::Platform> permissions {};
        // none: the model's own, over the user's folders
        std::function<std::unique_ptr<InstalledGameCatalog>(UserDefaults &)> gameCatalog {};
        // none: each clip's length read from its file
        std::function<double(const QString &path)> clipDuration {};
    };

    ModelHarness(const QDBusConnection &bus, Options options);

    SettingsStore &settings() const { return model->settings(); }

    void setPermission(bool grant);
    void setGames(std::vector<GameApplication> apps);

    // The status message's text, "" when none.
    QString message() const { return model->lastMessage() ? model->lastMessage()->text : QString(); }

    QTemporaryDir root;
    UserDefaults defaults;
    QString clipsFolder;
    NotificationCenter workspace;
    DetectorSources games;
    EditorExportActivity exports;
    std::atomic<bool> granted = false;
    QStringList sounds; // played by notifications
    FakeCaptureControl *capture = nullptr;
    std::unique_ptr<AppModel> model; // last: goes first
};

// A test with a D-Bus of its own, skipped without one.
class BusTest : public ::testing::Test
{
protected:
    void SetUp() override;

    TestBus bus;
    QDBusConnection connection {QStringLiteral("unconnected")};
};

// A replay buffer's contents: real encoded video moved by `offset`, and
// `audioFrames` frames of a 48 kHz tone from `offset` on.
ReplaySnapshot replaySnapshot(const std::vector<EncodedSample> &video, MediaTime offset, std::int64_t audioFrames);
