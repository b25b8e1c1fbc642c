import QtQuick
import Ombrix.Views

// A section's caption: `text` on one line in upper case (the same in every
// locale), small, spaced, muted.
Item {
    id: root

    property string text

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    PlainLabel {
        id: label

        objectName: "eyebrowLabel"
        width: root.width
        text: root.text.toUpperCase()
        color: ProductStyle.theme.muted
        font.pixelSize: 10
        font.weight: Font.Medium
        font.letterSpacing: 1
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
