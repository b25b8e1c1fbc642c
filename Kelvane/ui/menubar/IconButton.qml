import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// A clip row's hover action: a symbol in a 22 x 22 square that takes clicks
// over its whole area, its help as the tool tip. Without a tint the symbol
// takes the theme's text colour.
AbstractButton {
    id: control

    property string symbol
    property string help
    // A colour, or null for the text colour.
    property var tint: null

    implicitWidth: 22
    implicitHeight: 22
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: control.help

    contentItem: Item {
        ProductSymbol {
            objectName: "iconButtonSymbol"
            anchors.centerIn: parent
            width: 13
            height: 13
            size: 13
            name: control.symbol
            color: control.tint !== null && control.tint !== undefined ? control.tint : ProductStyle.theme.text
            opacity: control.down ? 0.6 : 1
        }
    }

    background: Item {}

    // Made while the pointer is over the button: a row of them costs nothing
    // until then.
    Loader {
        active: control.hovered && control.help.length > 0
        sourceComponent: PlainToolTip {
            objectName: "iconButtonToolTip"
            parent: control
            visible: true
            text: control.help
        }
    }
}
