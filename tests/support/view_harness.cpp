/*
 * Shows QML views in windows for tests and reads them back as pixels, item places and warnings.
 * ViewHarness builds the model first and the shell context on top of it; its views come from that
 * shell, whose engine's warnings gather until takeQmlWarnings() is called. ViewTest makes a fresh
 * harness for each test once BusTest::SetUp() has run, and drops it in TearDown().
 */
#include "tests/support/view_harness.h"
#include "tests/support/bounds.h"

#include "Kelvane/app/settings_store.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Called while m_model is being initialised, so the renderer is chosen before the model or the
// shell exists. The static runs once in a process: changing softwareRenderer after the first
// harness has no effect.
ModelHarness::Options prepared(ModelHarness::Options options)
{
    // Drawn by the CPU: the same pixels on every machine, no GL driver.
    // (Settable once, before the first window of the process draws.)
    static const bool software = [] {
        if (ViewHarness::softwareRenderer)
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(software);
    return options;
}

// Searches depth first, the item itself before its children, so with a repeated name the first in
// child order wins. Null when nothing matches.
QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

ViewHarness::ViewHarness(const QDBusConnection &bus, ModelHarness::Options options)
    : m_model(bus, prepared(std::move(options)))
    , m_shell(std::make_unique<ShellContext>(*m_model.model))
{
    QObject::connect(&m_shell->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors)
            m_warnings << error.toString();
    });
}

ViewHarness::~ViewHarness() = default;

void ViewHarness::setAppearance(const std::function<void(AppearanceSettings &)> &change)
{
    // The change works on a copy, which is then stored whole, so the settings never hold a
    // half-made change.
    AppearanceSettings appearance = settings().appearance();
    change(appearance);
    settings().setAppearance(appearance);
}

QColor ViewHarness::colour(ThemeToken token) const
{
    return toQColor(settings().appearance().palette()[token]);
}

std::unique_ptr<QQuickView> ViewHarness::show(const QUrl &url, QSize size, const QVariantMap &extra)
{
    std::unique_ptr<QQuickView> view = m_shell->makeView(QStringLiteral("views-test"), url, extra);
    view->resize(size);
    view->show();
    // A window has to be exposed before it can be relied on to have drawn. A failed wait marks the
    // test as failed but still returns the view.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), Bounds::hangMs));
    return view;
}

std::unique_ptr<QQuickView> ViewHarness::showQml(const QString &name, const QByteArray &qml, QSize size, const QVariantMap &extra)
{
    const QString path = m_folder.filePath(name + QStringLiteral(".qml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(qml);
    file.close();
    // The engine keeps what it compiled under a URL: a new text needs a new one.
    m_shell->engine().clearComponentCache();
    return show(QUrl::fromLocalFile(path), size, extra);
}

QStringList ViewHarness::takeQmlWarnings()
{
    // Hands the list over and leaves an empty one, so the next call gives only newer warnings.
    return std::exchange(m_warnings, {});
}

QImage ViewHarness::grab(QQuickView &view)
{
    // One fixed pixel format, so pictures compare alike whatever format the window was grabbed in.
    return view.grabWindow().convertToFormat(QImage::Format_ARGB32);
}

QQuickItem *ViewHarness::item(QQuickView &view, const QString &objectName)
{
    return findNamed(view.rootObject(), objectName);
}

QRect ViewHarness::rectOf(const QQuickItem &item)
{
    // Rounds outwards to whole pixels: an item from 10.5 to 30.5 gives x 10 and width 21, covering
    // each pixel it touches.
    return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())).toAlignedRect();
}

std::string ViewHarness::placeLine(const char *name, const QQuickItem &item)
{
    const QRect rect = rectOf(item);
    // For example "title 10,4 120x24" and a line break, so the lines of several items can simply
    // be joined.
    return QStringLiteral("%1 %2,%3 %4x%5\n")
        .arg(QString::fromLatin1(name))
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .toStdString();
}

std::vector<ViewHarness::Look> ViewHarness::looks(const QStringList &themes)
{
    std::vector<Look> looks;
    for (const QString &theme : themes) {
        // "Custom Theme" is kept as "custom".
        const QString file = theme.section(u' ', 0, 0).toLower();
        // Two looks for each theme: "Custom Theme" gives custom_comfortable and custom_compact.
        looks.push_back({theme, WorkspaceDensity::comfortable, file + QStringLiteral("_comfortable")});
        looks.push_back({theme, WorkspaceDensity::compact, file + QStringLiteral("_compact")});
    }
    return looks;
}

QString ViewHarness::keepShot(QQuickView &view, const QString &name)
{
    const QString folder = qEnvironmentVariable("OMBRIX_SHOTS_DIR");
    if (folder.isEmpty())
        return {};
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    // An empty path means that no folder was named or that saving failed.
    return grab(view).save(path) ? path : QString();
}

void ViewTest::SetUp()
{
    BusTest::SetUp();
    // A skip inside BusTest::SetUp() only returns from that function, so it has to be asked for
    // here; views then stays null.
    if (IsSkipped())
        return;
    views = std::make_unique<ViewHarness>(connection, harnessOptions);
}

void ViewTest::TearDown()
{
    views.reset();
}

int colourDistance(const QColor &a, const QColor &b)
{
    // The largest difference in one channel, alpha included, not a sum: (10, 20, 30) against (12,
    // 15, 30) with equal alpha gives 5.
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
}

QByteArray testRoot(const QByteArray &body)
{
    // The body lands inside the root item, so it can use appModel and shell by name. Both are
    // required properties: the view cannot be created unless they are supplied.
    return QByteArrayLiteral("import QtQuick\n"
                             "import QtQuick.Controls.Basic\n"
                             "import Ombrix.Views\n"
                             "Item {\n"
                             "    id: root\n"
                             "    required property AppModel appModel\n"
                             "    required property ShellContext shell\n")
        + body + "\n}\n";
}
