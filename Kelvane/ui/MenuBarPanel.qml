import QtQuick
import QtQuick.Controls
import Ombrix.Views

// Placeholder panel until the real one arrives: the status, a save and the
// way out, enough to use the program by hand.
Item {
    id: root

    required property AppModel appModel
    required property ShellAppearance appearance
    required property ShellContext shell

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 32

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: root.appearance.background
        }

        Column {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 12

            Text {
                text: "MenuBarPanel"
                textFormat: Text.PlainText
                color: root.appearance.muted
                font.pixelSize: 14
            }

            Text {
                width: parent.width
                text: root.appModel.statusText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.appearance.text
                font.pixelSize: 16
            }

            Button {
                objectName: "saveButton"
                width: parent.width
                text: root.appModel.isSavingClip ? "Saving…" : "Save Replay"
                enabled: !root.appModel.isSavingClip
                onClicked: root.appModel.saveReplay()
            }

            Button {
                objectName: "quitButton"
                width: parent.width
                text: "Quit Ombrix"
                onClicked: root.shell.requestQuit()
            }
        }
    }
}
