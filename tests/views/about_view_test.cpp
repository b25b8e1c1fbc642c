/*
 * Opens the About view in the harness and checks its texts, geometry, icon and accessibility on
 * the live QML items. showAbout() loads the view, finds the AboutModel under the root item and
 * sizes the window to the content; the tests then look items up by objectName. Whether the symbol
 * or the image shows depends on the application icon, which the whole process shares, so each view
 * test puts a WindowIcon in place before it opens the view.
 */
#include "Kelvane/app/shell_views.h"
#include "Kelvane/ui/menubar/about_model.h"
#include "platform/core/build_info.h"
#include "tests/support/view_harness.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// Walks childItems(), the visual tree, depth first and starting with the item itself, so the first
// match in that order wins when a name occurs twice. A null item gives null, so a view whose root
// did not load can be searched as well.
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

// The item's Accessible attached object (Qt makes it a child of the item).
QObject *accessible(const QQuickItem *item)
{
    for (QObject *child : item->children()) {
        // Compared by class name because the attached type is not in Qt's public headers. Only
        // direct children are looked at, so the attached object of a nested item is not taken for
        // this one's.
        if (QByteArray(child->metaObject()->className()) == "QQuickAccessibleAttached")
            return child;
    }
    return nullptr;
}

void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item)
        return;
    // Having both text and textFormat picks out Text-like items; one with only a text property is
    // passed over. isVisible() is also false under a hidden parent.
    if (item->isVisible() && item->metaObject()->indexOfProperty("text") >= 0 && item->property("textFormat").isValid())
        texts << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// An application icon of our own for the run of a test.
class WindowIcon
{
public:
    explicit WindowIcon(const QIcon &icon)
        : m_before(QGuiApplication::windowIcon())
    {
        QGuiApplication::setWindowIcon(icon);
    }
    // Runs on an early return from a failed ASSERT too, so one test's icon does not leak into the
    // next.
    ~WindowIcon() { QGuiApplication::setWindowIcon(m_before); }

private:
    QIcon m_before;
};

QIcon drawnIcon()
{
    QPixmap pixmap(256, 256);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xE0, 0x60, 0x30));
    painter.setPen(Qt::NoPen);
    // A margin of 16 on each side: 16 + 224 = 240, and 256 - 240 = 16. The middle is solid, which
    // the pixel check of the icon test relies on.
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);
    painter.end();
    return QIcon(pixmap);
}

class AboutViewTest : public ViewTest
{
protected:
    // The caller owns the view, and model points into its object tree, so it is valid only while
    // the view lives. If the root did not load, model stays null, and the tests assert on that
    // first.
    std::unique_ptr<QQuickView> showAbout()
    {
        auto view = views->show(QUrl(QString::fromLatin1(ShellViews::AboutView)), {340, 480});
        if (QQuickItem *root = view->rootObject()) {
            model = root->findChild<AboutModel *>();
            // As the window router sizes the About window: to the content.
            view->resize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
            // Lets pending events, such as those from the resize, run before anything is measured.
            QTest::qWait(0);
        }
        return view;
    }

    QQuickItem *find(QQuickView &view, const char *name) const { return findNamed(view.rootObject(), QString::fromLatin1(name)); }

    AboutModel *model = nullptr;
};

TEST(AboutModel, VersionFromTheBuildElseOneZeroZero)
{
    EXPECT_EQ(AboutModel::versionText(std::string("2.3.1")), QStringLiteral("Version 2.3.1"));
    EXPECT_EQ(AboutModel::versionText(std::nullopt), QStringLiteral("Version 1.0.0"));
    // Outside text in a plain label: kept as it is.
    EXPECT_EQ(AboutModel::versionText(std::string("<b>9</b>")), QStringLiteral("Version <b>9</b>"));
    AboutModel model;
    // With no version source set, the model must agree with the build's own version, whatever that
    // is.
    EXPECT_EQ(model.versionText(), AboutModel::versionText(BuildInfo::shortVersionString()));
}

TEST_F(AboutViewTest, ShowsNameVersionDescriptionAndThePrivacyCard)
{
    const WindowIcon none {QIcon()};
    auto view = showAbout();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *root = view->rootObject();
    EXPECT_EQ(root->implicitWidth(), 340);
    EXPECT_EQ(root->width(), 340);

    QStringList texts;
    collectTexts(root, texts);
    // The whole list is compared, order included, so an extra visible text fails as well as a
    // missing one.
    EXPECT_EQ(texts,
        (QStringList {QStringLiteral("Ombrix"), model->versionText(), QStringLiteral("A free, open-source replay buffer for Linux."),
            QStringLiteral("No accounts, ever"), QStringLiteral("Network access only for app updates"),
            QStringLiteral("No telemetry, analytics, or ads"), QStringLiteral("Clips stay on your computer, in a folder you choose")}));

    // The versions a build can give.
    model->setVersionSource([] { return std::optional<std::string>("2.3.1"); });
    EXPECT_EQ(find(*view, "aboutVersion")->property("text").toString(), QStringLiteral("Version 2.3.1"));
    model->setVersionSource([] { return std::optional<std::string>(); });
    EXPECT_EQ(find(*view, "aboutVersion")->property("text").toString(), QStringLiteral("Version 1.0.0"));

    // 340 wide with 22 on each side; the description wraps, each line centred.
    QQuickItem *content = find(*view, "aboutContent");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->x(), 22);
    EXPECT_EQ(content->y(), 22);
    EXPECT_EQ(content->width(), 340 - 44);
    EXPECT_EQ(root->height(), content->height() + 44);
    QQuickItem *description = find(*view, "aboutDescription");
    EXPECT_EQ(description->width(), content->width());
    EXPECT_GE(description->property("lineCount").toInt(), 2);
    EXPECT_EQ(description->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
    EXPECT_EQ(description->property("wrapMode").toInt(), 4 /* Text.Wrap */);

    // The card spans the whole width although its lines are short.
    QQuickItem *card = find(*view, "privacyCard");
    EXPECT_EQ(card->width(), content->width());
    EXPECT_EQ(card->property("radius").toReal(), 8);
    // Every line inside it, the long one wrapped rather than cut.
    const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    int points = 0;
    for (QQuickItem *item : card->findChildren<QQuickItem *>()) {
        if (item->objectName() != QStringLiteral("privacyPoint"))
            continue;
        ++points;
        const QRectF line = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(cardArea.contains(line)) << item->property("text").toString().toStdString();
        // contentWidth is the width the text really takes; the half pixel allows for fractional
        // font metrics.
        EXPECT_LE(item->property("contentWidth").toReal(), item->width() + 0.5);
    }
    // Without the count the loop would pass when no item bears the name.
    EXPECT_EQ(points, 4);

    // No icon: the symbol, which accessibility sees.
    EXPECT_FALSE(model->hasIcon());
    EXPECT_TRUE(find(*view, "appIconSymbol")->isVisible());
    EXPECT_EQ(find(*view, "appIconSymbol")->width(), 56);
    EXPECT_FALSE(find(*view, "appIconImage")->isVisible());
    QObject *symbolAccess = accessible(find(*view, "appIconSymbol"));
    ASSERT_NE(symbolAccess, nullptr);
    EXPECT_FALSE(symbolAccess->property("ignored").toBool());
    ViewHarness::keepShot(*view, QStringLiteral("about_without_icon"));
    // Read at the end so that warnings raised by the version changes above count too.
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(AboutViewTest, TheApplicationsIconAt96HiddenFromAccessibility)
{
    const WindowIcon icon {drawnIcon()};
    auto view = showAbout();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_TRUE(model->hasIcon());
    QQuickItem *image = find(*view, "appIconImage");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isVisible());
    EXPECT_FALSE(find(*view, "appIconSymbol")->isVisible());
    EXPECT_EQ(image->size(), QSizeF(96, 96));
    EXPECT_EQ(image->y(), 8);
    QObject *imageAccess = accessible(image);
    ASSERT_NE(imageAccess, nullptr);
    EXPECT_TRUE(imageAccess->property("ignored").toBool());
    // Centred, and drawn: the icon's colour in the middle of it.
    const QRect at = ViewHarness::rectOf(*image);
    // QRect::center() halves left + right, and right is left + width - 1. A 96 wide image centred
    // in 340 runs from 122 to 217, so the middle is 339 / 2 = 169, one less than 170.
    EXPECT_EQ(at.center().x(), 340 / 2 - 1);
    const QColor middle = ViewHarness::grab(*view).pixelColor(at.center());
    // The small distance leaves room for rounding when the 256 pixel icon is scaled to 96.
    EXPECT_LE(colourDistance(middle, QColor(0xE0, 0x60, 0x30)), 2) << middle.name().toStdString();
    ViewHarness::keepShot(*view, QStringLiteral("about_with_icon"));
}

} // namespace
