import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The kit's switch: its title at the leading edge, the track at the trailing
// edge of the width it is given. It shows `on` and only asks for a change,
// so a refused change leaves it as it was. A title too long for one line
// wraps, and the row grows with it.
AbstractButton {
    id: toggle

    property bool on

    signal changeRequested(bool value)

    implicitHeight: Math.max(28, label.implicitHeight + 6)
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: toggle.on
    Accessible.name: toggle.text
    onClicked: toggle.changeRequested(!toggle.on)

    contentItem: Item {
        PlainLabel {
            id: label

            objectName: "toggleLabel"
            anchors.left: parent.left
            anchors.right: track.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.text
            wrapMode: Text.Wrap
            opacity: toggle.enabled ? 1 : 0.4
        }
        Rectangle {
            id: track

            objectName: "toggleTrack"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 34
            height: 18
            radius: 9
            color: toggle.on ? ProductStyle.theme.accent : ProductStyle.theme.field
            border.width: 1
            border.color: toggle.on ? ProductStyle.theme.accent : ProductStyle.theme.lineStrong
            opacity: toggle.enabled ? 1 : 0.4

            Rectangle {
                objectName: "toggleKnob"
                x: toggle.on ? parent.width - width - 3 : 3
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                radius: 6
                color: toggle.on ? ProductStyle.theme.background : ProductStyle.theme.muted
            }
        }
    }
    background: null
}
