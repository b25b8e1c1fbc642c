#pragma once

#include "Kelvane/app/shell_context.h"
#include "tests/app/model_harness.h"
#include "theme/appearance_settings.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QQuickItem;
class QQuickView;
struct AppearanceSettings;

// Views under test with everything real but the capture engine: the model
// of ModelHarness, the shell's engine set-up (ShellContext), windows drawn
// by Qt Quick's software renderer on the platform of the test (offscreen by
// default), grabbed as images and kept as PNGs for a person to look at.
class ViewHarness
{
public:
    // Off before the first harness for views that need OpenGL (video).
    static inline bool softwareRenderer = true;

    explicit ViewHarness(const QDBusConnection &bus, ModelHarness::Options options = {});
    ~ViewHarness();

    AppModel &model() const { return *m_model.model; }
    SettingsStore &settings() const { return m_model.settings(); }
    ShellContext &shell() const { return *m_shell; }
    // The model's own harness: its fake capture engine, permission and games.
    ModelHarness &modelHarness() { return m_model; }

    // Stores a changed appearance, as the Appearance pane does.
    void setAppearance(const std::function<void(AppearanceSettings &)> &change);
    // The stored appearance's colour for `token`, as every window draws it.
    QColor colour(ThemeToken token) const;

    // A window of `size` showing the root at `url` with the shell's
    // properties (appModel, shell) and `extra`, shown and
    // exposed. Its rootObject() is null when the root did not load.
    std::unique_ptr<QQuickView> show(const QUrl &url, QSize size, const QVariantMap &extra = {});
    // The same for QML text: a root of its own (it may import Ombrix.Views
    // and must declare the shell's properties as any root does).
    std::unique_ptr<QQuickView> showQml(const QString &name, const QByteArray &qml, QSize size, const QVariantMap &extra = {});

    // What QML reported (errors, failed bindings) since the last call.
    QStringList takeQmlWarnings();

    // The window's picture with everything pending drawn.
    static QImage grab(QQuickView &view);
    // The item named `objectName` under the view's root; null when none.
    static QQuickItem *item(QQuickView &view, const QString &objectName);
    // The item's rectangle in the window's picture.
    static QRect rectOf(const QQuickItem &item);
    // "name x,y wxh\n": one line of a layout's description, so two
    // descriptions compare as text and a failure shows what moved.
    static std::string placeLine(const char *name, const QQuickItem &item);
    // Saves the grab as <name>.png in OMBRIX_SHOTS_DIR when it is set;
    // returns the file's path, "" when not kept.
    static QString keepShot(QQuickView &view, const QString &name);

    // One palette in one density, as a window is shown to a person.
    struct Look
    {
        QString theme;
        WorkspaceDensity density;
        QString name; // "<palette>_<density>", lower case, for shot names
    };
    // Each of `themes` in both densities, comfortable first.
    static std::vector<Look> looks(const QStringList &themes);

private:
    ModelHarness m_model;
    std::unique_ptr<ShellContext> m_shell;
    QTemporaryDir m_folder;
    QStringList m_warnings;
};

// A test with a ViewHarness on a bus of its own; skipped without a bus.
class ViewTest : public BusTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // What SetUp makes the harness with; a fixture may add to it first.
    ModelHarness::Options harnessOptions {.makesClipsFolder = true};
    std::unique_ptr<ViewHarness> views;
};

// A root around `body`: imports QtQuick, QtQuick.Controls.Basic and
// Ombrix.Views, and declares the shell's properties; its id is `root`.
QByteArray testRoot(const QByteArray &body);

// Distance between two colours: the largest difference of a channel.
int colourDistance(const QColor &a, const QColor &b);
