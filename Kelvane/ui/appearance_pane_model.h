#pragma once

#include "Kelvane/base/platform_texts.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class AppModel;
class ContinuousTimer;

// What the Appearance pane shows and does: the palette tiles, the custom
// colour drafts with their delayed apply, the logo and density choices and
// the desktop shortcut's row. Everything it changes goes into the settings
// store's appearance record. Main thread.
class AppearancePaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    Q_MOC_INCLUDE("Kelvane/app/app_model.h")
    Q_PROPERTY(QString mainDraft READ mainDraft WRITE editMainDraft NOTIFY draftsChanged FINAL)
    Q_PROPERTY(QString contrastDraft READ contrastDraft WRITE editContrastDraft NOTIFY draftsChanged FINAL)
    Q_PROPERTY(bool validDrafts READ validDrafts NOTIFY draftsChanged FINAL)
    // Each field's text is a colour that would be stored.
    Q_PROPERTY(bool mainDraftIsColor READ mainDraftIsColor NOTIFY draftsChanged FINAL)
    Q_PROPERTY(bool contrastDraftIsColor READ contrastDraftIsColor NOTIFY draftsChanged FINAL)
    // What each colour well shows.
    Q_PROPERTY(QColor mainWellColor READ mainWellColor NOTIFY wellsChanged FINAL)
    Q_PROPERTY(QColor contrastWellColor READ contrastWellColor NOTIFY wellsChanged FINAL)
    Q_PROPERTY(bool hasEditedDrafts READ hasEditedDrafts NOTIFY hasEditedDraftsChanged FINAL)
    Q_PROPERTY(bool isApplyPending READ isApplyPending NOTIFY isApplyPendingChanged FINAL)
    Q_PROPERTY(QVariantList palettes READ palettes NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(QString themeName READ themeName NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(int logoTreatment READ logoTreatment WRITE setLogoTreatment NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(int density READ density WRITE setDensity NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(QStringList logoTreatmentOptions READ logoTreatmentOptions CONSTANT FINAL)
    Q_PROPERTY(QStringList densityOptions READ densityOptions CONSTANT FINAL)
    Q_PROPERTY(QString iconsNote READ iconsNote CONSTANT FINAL)
    // The brand mark's colours in the palette in use: its logo colour (the
    // accent when it has none) and its detail colour.
    Q_PROPERTY(QColor logoBase READ logoBase NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(QColor logoDetail READ logoDetail NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(Note note READ note NOTIFY noteChanged FINAL)
    Q_PROPERTY(QString noteText READ noteText NOTIFY noteChanged FINAL)
    Q_PROPERTY(bool hasShortcutLink READ hasShortcutLink NOTIFY shortcutChanged FINAL)
    Q_PROPERTY(QString shortcutButtonTitle READ shortcutButtonTitle NOTIFY shortcutChanged FINAL)
    Q_PROPERTY(QString shortcutMessage READ shortcutMessage NOTIFY shortcutChanged FINAL)

public:
    // The line between the colour rows and the buttons.
    enum class Note { none, invalidDrafts, lightenedAccent };
    Q_ENUM(Note)

    static constexpr std::chrono::milliseconds applyDelay {150};

    explicit AppearancePaneModel(QObject *parent = nullptr);
    ~AppearancePaneModel() override;

    AppModel *appModel() const { return m_model; }
    // Set once; the pane follows that model's settings and icons from then on.
    void setAppModel(AppModel *model);

    const QString &mainDraft() const { return m_mainDraft; }
    const QString &contrastDraft() const { return m_contrastDraft; }
    // A field's edit: stores the text and schedules the delayed apply.
    void editMainDraft(const QString &text);
    void editContrastDraft(const QString &text);
    bool validDrafts() const;
    bool mainDraftIsColor() const;
    bool contrastDraftIsColor() const;
    bool hasEditedDrafts() const { return m_hasEditedDrafts; }
    bool isApplyPending() const;

    // One entry per preset, then the custom theme from the stored colours:
    // name, swatches (background, panel, raised, accent, detail), selected,
    // accessibleName. Worked out once per change of the stored appearance.
    const QVariantList &palettes() const { return m_palettes; }
    QString themeName() const;
    int logoTreatment() const;
    void setLogoTreatment(int index);
    int density() const;
    void setDensity(int index);
    static QStringList logoTreatmentOptions();
    static QStringList densityOptions();
    // The icons card's caption.
    static QString iconsNote() { return PlatformTexts::themedIcons.shown(); }
    QColor logoBase() const;
    QColor logoDetail() const;

    Note note() const;
    QString noteText() const;

    bool hasShortcutLink() const;
    QString shortcutButtonTitle() const;
    QString shortcutMessage() const;

    // The colour a well shows: its field's colour when the text is one that
    // would be stored, else the stored custom colour, so a well never shows
    // a colour that is not saved and would not be.
    QColor mainWellColor() const;
    QColor contrastWellColor() const;
    // A colour picked in a well; alpha is dropped.
    Q_INVOKABLE void pickMainColor(const QColor &color);
    Q_INVOKABLE void pickContrastColor(const QColor &color);

    Q_INVOKABLE void selectPalette(const QString &name);
    Q_INVOKABLE void applyCustomDrafts();
    Q_INVOKABLE void resetCustomColors();
    // The pane was shown (the drafts take the stored colours and count as
    // clean) or hidden (a valid edit still waiting is stored at once).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    Q_INVOKABLE void chooseDesktopFolder();
    Q_INVOKABLE void stopSyncing();

    // Tests shorten the delay.
    void setApplyDelay(std::chrono::nanoseconds delay) { m_applyDelay = delay; }

Q_SIGNALS:
    void appModelChanged();
    void draftsChanged();
    void wellsChanged();
    void hasEditedDraftsChanged();
    void isApplyPendingChanged();
    void appearanceChanged();
    void noteChanged();
    void shortcutChanged();

private:
    void scheduleCustomApply();
    void cancelApply();
    void setHasEditedDrafts(bool value);
    void setDrafts(const QString &main, const QString &contrast);
    void storedAppearanceChanged();
    static QString hexOf(const QColor &color);
    QVariantList makePalettes() const;

    QPointer<AppModel> m_model;
    QString m_mainDraft = QStringLiteral("#28684E");
    QString m_contrastDraft = QStringLiteral("#E4A285");
    bool m_hasEditedDrafts = false;
    QString m_seenThemeName;
    QVariantList m_palettes;
    ContinuousTimer *m_applyTimer; // child
    std::chrono::nanoseconds m_applyDelay = applyDelay;
};
