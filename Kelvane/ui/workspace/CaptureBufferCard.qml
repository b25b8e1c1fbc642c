import QtQuick
import Ombrix.Views

// The capture page's buffer card: how full the replay buffer is, the
// buffered time against the replay length, and the save shortcut.
// Everything it shows is its model's.
ProductCard {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    // The buffer's share of the replay length, 0 to 1.
    property real fill: 0

    readonly property ProductTheme theme: ProductStyle.theme

    // The page gives the width; this one only stands in until it does.
    implicitWidth: 320

    // At least 135 px high, the content at the top.
    Item {
        implicitHeight: Math.max(135, column.implicitHeight)

        CaptureBufferModel {
            id: buffer

            objectName: "captureBufferModel"
            appModel: root.appModel
            fill: root.fill
        }

        Column {
            id: column

            width: parent.width
            spacing: 22

            ProductEyebrow {
                objectName: "bufferEyebrow"
                width: parent.width
                text: buffer.eyebrowText
            }

            Rectangle {
                objectName: "bufferBar"
                width: parent.width
                height: 4
                radius: 2
                color: root.theme.line

                Rectangle {
                    objectName: "bufferBarFill"
                    width: parent.width * buffer.progress
                    height: parent.height
                    radius: parent.radius
                    color: root.theme.accent
                    visible: buffer.progress > 0
                }
            }

            Item {
                width: parent.width
                height: Math.max(bufferedText.height, lengthText.height)

                PlainLabel {
                    id: bufferedText

                    objectName: "bufferedText"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - lengthText.width - 8)
                    text: buffer.bufferedText
                    color: root.theme.muted
                    font.pixelSize: 11
                    elide: Text.ElideRight
                }
                PlainLabel {
                    id: lengthText

                    objectName: "lengthText"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: buffer.lengthText
                    color: root.theme.muted
                    font.pixelSize: 11
                }
            }

            PlainLabel {
                objectName: "saveHint"
                width: parent.width
                text: buffer.saveHint
                color: root.theme.dim
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }
        }
    }
}
