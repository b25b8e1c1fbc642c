#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>

// What the About window shows beyond its fixed texts: the application's
// icon, when it has one, and the version line from the build information.
// Both are read when the model is made. Main thread.
class AboutModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // "Version " and the build's version, "1.0.0" when it names none.
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged FINAL)
    // The application's window icon at twice the shown size; null: none.
    Q_PROPERTY(QImage icon READ icon CONSTANT FINAL)
    Q_PROPERTY(bool hasIcon READ hasIcon CONSTANT FINAL)
    Q_PROPERTY(QString description READ description CONSTANT FINAL)
    Q_PROPERTY(QString clipsStayLocal READ clipsStayLocal CONSTANT FINAL)

public:
    // The side of the shown icon, in logical pixels.
    static constexpr int iconSize = 96;

    using VersionSource = std::function<std::optional<std::string>()>;

    explicit AboutModel(QObject *parent = nullptr);

    static QString versionText(const std::optional<std::string> &version);

    QString versionText() const { return m_versionText; }
    QImage icon() const { return m_icon; }
    bool hasIcon() const { return !m_icon.isNull(); }
    static QString description();
    static QString clipsStayLocal();

    // Tests give their own version; none: the build information's.
    void setVersionSource(VersionSource source);

Q_SIGNALS:
    void versionTextChanged();

private:
    QString m_versionText;
    QImage m_icon;
};
