import QtQuick
import QtQuick.Controls
import Ombrix.Views

// The tool tip for every view: the stock one guesses the text format, so a
// clip named "<b>x</b>" or a bookmark label with an image tag would be drawn
// as markup. Give it as a child of the item it explains, with `visible`
// bound to that item's hover.
ToolTip {
    id: tip

    delay: 600
    font.family: ProductStyle.theme.fontFamily
    font.pixelSize: 11
    contentItem: PlainLabel {
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: ProductStyle.theme.raised
        border.color: ProductStyle.theme.lineStrong
        radius: 3
    }
}
