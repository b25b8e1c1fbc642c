import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// A menu of choices for the Recording pane's rows, framed like the text
// fields. Its entries may be device names from outside: plain text on one
// line.
ComboBox {
    id: picker

    implicitWidth: 280
    font.family: ProductStyle.theme.fontFamily
    font.pixelSize: 13
    opacity: picker.enabled ? 1 : 0.4
    // The arrows take this colour.
    palette.dark: ProductStyle.theme.muted

    contentItem: PlainLabel {
        leftPadding: 10
        rightPadding: picker.indicator.width + 4
        text: picker.displayText
        font: picker.font
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 140
        implicitHeight: 32
        radius: 3
        color: picker.down ? ProductStyle.theme.raised : ProductStyle.theme.field
        border.width: picker.visualFocus ? 2 : 1
        border.color: picker.visualFocus ? ProductStyle.theme.accent : ProductStyle.theme.lineStrong
    }

    // The menu's rows in the product's font and colours (a popup takes
    // the window's, not the picker's).
    delegate: ItemDelegate {
        id: choice

        required property int index
        required property string modelData

        width: ListView.view ? ListView.view.width : picker.width
        text: modelData
        font.family: picker.font.family
        font.pixelSize: picker.font.pixelSize
        font.weight: picker.currentIndex === index ? Font.DemiBold : Font.Normal
        highlighted: picker.highlightedIndex === index

        contentItem: PlainLabel {
            text: choice.text
            font: choice.font
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: choice.highlighted || choice.down ? ProductStyle.theme.accentDeep : "transparent"
        }
    }

    popup.background: Rectangle {
        radius: 3
        color: ProductStyle.theme.raised
        border.width: 1
        border.color: ProductStyle.theme.lineStrong
    }
}
