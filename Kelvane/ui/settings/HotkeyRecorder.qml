import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// One action's key combination: shows it, and records a new one after a
// click. Its HotkeyRecorderModel holds the text, the state and the key
// handling; the owner keeps the binding and hears every change as `edited`.
AbstractButton {
    id: control

    property AppModel appModel
    // A HotkeyBinding, or null for no shortcut.
    property var binding: null
    readonly property bool isRecording: recorder.isRecording

    // The owner's binding is to become `value` (null: no shortcut).
    signal edited(var value)

    function tint(color, opacity) {
        return Qt.rgba(color.r, color.g, color.b, opacity);
    }

    readonly property ProductTheme theme: ProductStyle.theme

    implicitWidth: Math.max(96, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: recorder.text
    Accessible.description: recorder.toolTip
    onClicked: recorder.click()

    PlainToolTip {
        visible: control.hovered && !recorder.isRecording
        delay: 600
        text: recorder.toolTip
    }

    HotkeyRecorderModel {
        id: recorder

        appModel: control.appModel
        binding: control.binding
        isHovering: control.hovered
        isShown: control.visible && control.Window.window !== null && control.Window.window.visible
        onBindingEdited: value => control.edited(value)
    }

    contentItem: PlainLabel {
        objectName: "recorderText"
        text: recorder.text
        font.family: "monospace"
        font.pixelSize: 12
        color: recorder.isDimmed ? control.theme.muted : control.theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "recorderFrame"
        radius: 6
        color: recorder.isRecording ? control.tint(control.theme.accent, 0.12) : control.theme.field
        border.width: recorder.isRecording ? 2 : 1
        border.color: recorder.isRecording ? control.theme.accent : control.tint(control.theme.muted, recorder.isHovering ? 0.5 : 0.25)

        Behavior on color {
            ColorAnimation {
                duration: 150
                easing.type: Easing.OutQuad
            }
        }
        Behavior on border.width {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutQuad
            }
        }
    }
}
