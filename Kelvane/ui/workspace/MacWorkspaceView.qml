import QtQuick
import Ombrix.Views

// Placeholder root until the view itself arrives.
Item {
    id: root

    required property AppModel appModel
    required property ShellAppearance appearance
    required property ShellContext shell

    implicitWidth: 640
    implicitHeight: 400

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: root.appearance.background
        }

        Text {
            anchors.centerIn: parent
            text: "MacWorkspaceView"
            textFormat: Text.PlainText
            color: root.appearance.text
            font.pixelSize: 18
        }
    }
}
