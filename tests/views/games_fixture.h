/*
 * Puts a games pane model on top of an application model whose catalogue scans a temporary folder,
 * and supplies builders for the games, desktop entries and session windows that tests feed in.
 * SetUp builds the harness first and then hands its model and shell to the pane. Entries written
 * under apps() show up after refreshCatalog(), while install() writes to the generic data location
 * instead and notes the path for TearDown to delete.
 */
#pragma once

#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "Kelvane/ui/settings/games_pane_model.h"
#include "tests/support/test_files.h"
#include "tests/support/view_harness.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

inline SelectedGame game(const char *id, const char *name)
{
    return SelectedGame {QString::fromUtf8(id), QString::fromUtf8(name)};
}

inline QStringList names(const std::vector<SelectedGame> &games)
{
    QStringList result;
    for (const SelectedGame &entry : games)
        result << entry.name;
    return result;
}

// The extra text lands after Exec, still inside the [Desktop Entry] group, and has to bring its
// own line end, as in "Categories=Game;\n".
inline QString entry(const QString &name, const QString &extra = {})
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nExec=false\n") + extra;
}

inline GameSessionWindow sessionWindow(GameSessionKind kind, uint32_t windowID, const QString &title, const QString &bundleID = {})
{
    GameSessionWindow window;
    window.kind = kind;
    window.windowID = windowID;
    // Gives windows of different ids different processes: window 3 belongs to process 503.
    window.processID = 500 + pid_t(windowID);
    window.bundleID = bundleID;
    window.title = title;
    window.width = 1280;
    window.height = 720;
    window.isOnScreen = true;
    return window;
}

// The pane's models over a real application model whose catalogue walks a
// folder of the test's own, on a bus of its own.
class GamesPaneTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself. TearDown then resets two null pointers, which does nothing.
        if (IsSkipped())
            return;
        QDir().mkpath(apps());
        ModelHarness::Options options {.makesClipsFolder = true};
        options.gameCatalog = [this](UserDefaults &defaults) {
            InstalledGameCatalog::Access access = InstalledGameCatalog::Access::system();
            auto makeBookmark = access.makeBookmark;
            // The flag is read at each call, so a test can switch failures on and off after the
            // harness is built. The earlier function is copied out first because the replacement
            // still calls it.
            access.makeBookmark
                = [this, makeBookmark](const QString &folder) { return bookmarksFail ? std::nullopt : makeBookmark(folder); };
            return std::make_unique<InstalledGameCatalog>(
                defaults, std::vector<GameDiscoveryRoot> {{apps(), false, 2}}, InstalledGameCatalog::defaultScanner(), access);
        };
        views = std::make_unique<ViewHarness>(connection, options);
        pane = std::make_unique<GamesPaneModel>();
        pane->setAppModel(&views->model());
        pane->setShell(&views->shell());
    }

    void TearDown() override
    {
        // The pane was given pointers into the harness, so it goes first.
        pane.reset();
        views.reset();
        for (const QString &path : installed)
            QFile::remove(path);
    }

    QString apps() const { return folder.filePath(QStringLiteral("applications")); }

    // A desktop entry the system lists (in the user's applications), gone
    // after the test; its identifier is unique to the test.
    QString install(const QString &name)
    {
        const QString id = QStringLiteral("org.test.") + QUuid::createUuid().toString(QUuid::Id128);
        const QString path
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/") + id + ".desktop";
        writeTestFile(path, entry(name).toUtf8());
        installed << path;
        return id;
    }

    // A failed ASSERT leaves this helper but not the test that called it.
    void refreshCatalog() { ASSERT_TRUE(finishes(views->model().gameCatalog().refresh())); }

    // The last dialog up, as the kind `Model`; none when it is another kind.
    template<typename Model> Model *openDialog() const
    {
        const auto &open = views->shell().dialogs()->openDialogs();
        return open.isEmpty() ? nullptr : open.last()->model<Model>();
    }

    QTemporaryDir folder;
    QStringList installed;
    bool bookmarksFail = false;
    std::unique_ptr<ViewHarness> views;
    std::unique_ptr<GamesPaneModel> pane;
};
