import QtQuick
import Ombrix.Views

// Placeholder root until the view itself arrives.
Item {
    id: root

    required property AppModel appModel
    required property ShellAppearance appearance
    required property ShellContext shell

    implicitWidth: 560
    implicitHeight: 420

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: root.appearance.background
        }

        Text {
            anchors.centerIn: parent
            text: "SettingsWindow"
            textFormat: Text.PlainText
            color: root.appearance.text
            font.pixelSize: 18
        }
    }
}
