import QtQuick
import Ombrix.Views

// Placeholder until the controls arrive.
Item {
    id: root

    required property AppModel appModel
    // The capture page's model (selection, targets, refresh).
    property QtObject page

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    PlainLabel {
        id: label
        text: "CaptureTargetControls"
    }
}
