import QtQuick
import Ombrix.Views

// A page's title and the line under it, left-aligned across the width it
// is given. The subtitle wraps onto as many lines as it needs.
Item {
    id: root

    property string title
    property string subtitle

    implicitWidth: Math.max(titleLabel.implicitWidth, subtitleLabel.implicitWidth)
    implicitHeight: column.implicitHeight

    Column {
        id: column

        width: root.width
        spacing: 10

        PlainLabel {
            id: titleLabel

            objectName: "headingTitle"
            width: parent.width
            text: root.title
            font.pixelSize: 34
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }

        PlainLabel {
            id: subtitleLabel

            objectName: "headingSubtitle"
            width: parent.width
            text: root.subtitle
            color: ProductStyle.theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
