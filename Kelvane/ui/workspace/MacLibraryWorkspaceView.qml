import QtQuick
import Ombrix.Views

// Placeholder until the page itself arrives.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    property bool gameOverlayPresentationActive: true

    signal openEditor(url url)

    implicitWidth: 800
    implicitHeight: 600

    PlainLabel {
        anchors.centerIn: parent
        text: "MacLibraryWorkspaceView"
    }
}
