import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The product's button: `kind` ProductButton.Primary (the label in the
// background colour on the accent) or ProductButton.Secondary (text colour
// on the field colour, strong-line border). Disabled it shows at 0.4
// opacity, pressed or not; enabled at 0.72 while pressed. The whole tile
// takes clicks.
Button {
    id: control

    enum Kind {
        Primary,
        Secondary
    }

    property int kind: ProductButton.Secondary
    readonly property ProductTheme theme: ProductStyle.theme
    readonly property bool isPrimary: control.kind === ProductButton.Primary

    leftPadding: 16
    rightPadding: 16
    topPadding: 11
    bottomPadding: 11
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    opacity: !control.enabled ? 0.4 : control.down ? 0.72 : 1

    font.family: control.theme.fontFamily
    font.pixelSize: 12
    font.weight: control.isPrimary ? Font.DemiBold : Font.Normal

    contentItem: Text {
        objectName: "buttonLabel"
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.isPrimary ? control.theme.background : control.theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "buttonBackground"
        radius: 3
        color: control.isPrimary ? control.theme.accent : control.theme.field
        border.color: control.isPrimary ? control.theme.accent : control.theme.lineStrong
        border.width: 1
    }
}
