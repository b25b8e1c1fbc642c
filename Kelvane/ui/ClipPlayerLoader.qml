import QtQuick
import Ombrix.Views

// Placeholder root until the player arrives: the clip's file name, or a
// notice when the clip store lists no clip at the URL.
Item {
    id: root

    required property AppModel appModel
    required property ShellAppearance appearance
    required property ShellContext shell
    required property url url

    implicitWidth: 480
    implicitHeight: 300

    ListedClip {
        id: clip
        model: root.appModel
        url: root.url
    }

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: root.appearance.background
        }

        Column {
            anchors.centerIn: parent
            spacing: 8
            visible: root.url.toString() !== ""

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "ClipPlayerLoader"
                textFormat: Text.PlainText
                color: root.appearance.muted
                font.pixelSize: 14
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: clip.isListed ? clip.fileName : "This clip is unavailable."
                textFormat: Text.PlainText
                color: root.appearance.text
                font.pixelSize: 18
            }
        }
    }
}
