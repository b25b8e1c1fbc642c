#pragma once

#include "Kelvane/clips/clip_thumbnail_service.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class ClipEditorSession;

// The trim timeline's strip below its handles: the filmstrip cells, the
// dimmed parts outside the selection, the selection's frame and the
// playhead, all inside one rounded clip (corner radius 5). Drawn in C++ so
// the frames are scaled once per paint and the rounded edge cuts everything
// the same way. Takes no input: the QML around it carries the drags.
class TrimStripItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ClipEditorSession *session READ session WRITE setSession NOTIFY sessionChanged FINAL)
    Q_PROPERTY(double duration MEMBER m_duration WRITE setDuration NOTIFY geometryInputsChanged FINAL)
    Q_PROPERTY(double selectionStart MEMBER m_start WRITE setSelectionStart NOTIFY geometryInputsChanged FINAL)
    Q_PROPERTY(double selectionEnd MEMBER m_end WRITE setSelectionEnd NOTIFY geometryInputsChanged FINAL)
    Q_PROPERTY(double position MEMBER m_position WRITE setPosition NOTIFY geometryInputsChanged FINAL)
    Q_PROPERTY(QColor accent MEMBER m_accent WRITE setAccent NOTIFY geometryInputsChanged FINAL)
    Q_PROPERTY(QColor fill MEMBER m_fill WRITE setFill NOTIFY geometryInputsChanged FINAL)
    Q_PROPERTY(QColor placeholder MEMBER m_placeholder WRITE setPlaceholder NOTIFY geometryInputsChanged FINAL)

public:
    static constexpr double height_ = 64;
    static constexpr double cornerRadius = 5;
    // The "film" symbol of a cell whose frame could not be made.
    static constexpr double symbolSize = 14;

    explicit TrimStripItem(QQuickItem *parent = nullptr);

    ClipEditorSession *session() const { return m_session; }
    void setSession(ClipEditorSession *session);
    void setDuration(double value);
    void setSelectionStart(double value);
    void setSelectionEnd(double value);
    void setPosition(double value);
    void setAccent(const QColor &value);
    void setFill(const QColor &value);
    void setPlaceholder(const QColor &value);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sessionChanged();
    void geometryInputsChanged();

private:
    template<typename T> void set(T &field, const T &value);

    QPointer<ClipEditorSession> m_session;
    QMetaObject::Connection m_thumbnailsConnection;
    double m_duration = 0;
    double m_start = 0;
    double m_end = 0;
    double m_position = 0;
    QColor m_accent;
    QColor m_fill;
    QColor m_placeholder;
};
