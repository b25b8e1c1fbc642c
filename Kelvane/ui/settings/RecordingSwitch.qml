import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// An on/off switch with its title at the leading edge and the track at the
// trailing edge of the width it is given.
Switch {
    id: control

    readonly property ProductTheme theme: ProductStyle.theme

    padding: 0
    spacing: 12
    opacity: control.enabled ? 1 : 0.4
    font.family: control.theme.fontFamily
    font.pixelSize: 13

    indicator: Rectangle {
        objectName: "switchTrack"
        x: control.width - width
        y: (control.height - height) / 2
        implicitWidth: 34
        implicitHeight: 20
        radius: 10
        color: control.checked ? control.theme.accent : control.theme.field
        border.width: 1
        border.color: control.checked ? control.theme.accent : control.theme.lineStrong

        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            y: 3
            width: 14
            height: 14
            radius: 7
            color: control.checked ? control.theme.background : control.theme.muted
        }
    }

    contentItem: PlainLabel {
        rightPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
