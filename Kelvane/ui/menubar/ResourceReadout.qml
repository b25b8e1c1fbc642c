import QtQuick
import Ombrix.Views

// One line of what the application itself costs: CPU, memory, disk traffic
// and the encoder, each turning orange past its threshold. While it is on
// screen (visible in a shown window) the model keeps the resource monitor
// sampling once a second; the panel is shown and hidden many times, so this
// follows visibility, not creation.
Item {
    id: root

    required property AppModel appModel

    implicitWidth: 300
    implicitHeight: Math.max(20, cpuCell.implicitHeight) + 2 * 7

    ResourceReadoutModel {
        id: readout

        objectName: "resourceReadoutModel"
        appModel: root.appModel
        active: root.visible && root.Window.visibility !== Window.Hidden
    }

    component Metric: Item {
        id: cell

        required property string title
        required property string value
        required property bool isWarning
        // "CPU: 3.4%"
        required property string accessibleLabel

        implicitHeight: cellColumn.implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: cell.accessibleLabel

        Column {
            id: cellColumn

            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1

            Text {
                objectName: "metricTitle"
                width: parent.width
                text: cell.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: ProductStyle.theme.dim
                font.family: ProductStyle.theme.fontFamily
                font.pixelSize: 9
                Accessible.ignored: true
            }
            Text {
                objectName: "metricValue"
                width: parent.width
                text: cell.value
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                // The system's orange in its dark form.
                color: cell.isWarning ? "#FF9F0A" : ProductStyle.theme.muted
                font.family: ProductStyle.theme.fontFamily
                font.pixelSize: 11
                // Shrinks to 0.7 of its size before it is cut.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                maximumLineCount: 1
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }

    component Divider: Rectangle {
        width: 1
        height: 20
        anchors.verticalCenter: parent.verticalCenter
        color: ProductStyle.theme.line
    }

    Row {
        id: row

        readonly property real cellWidth: Math.max(0, (width - 3) / 4)

        x: 10
        y: 7
        width: root.width - 20
        height: root.height - 14

        Metric {
            id: cpuCell

            objectName: "cpuCell"
            width: row.cellWidth
            height: row.height
            title: "CPU"
            value: readout.cpuText
            accessibleLabel: readout.accessibleLabel(title, value)
            isWarning: readout.cpuWarning
        }
        Divider {}
        Metric {
            objectName: "memoryCell"
            width: row.cellWidth
            height: row.height
            title: "RAM"
            value: readout.memoryText
            accessibleLabel: readout.accessibleLabel(title, value)
            isWarning: readout.memoryWarning
        }
        Divider {}
        Metric {
            objectName: "diskCell"
            width: row.cellWidth
            height: row.height
            title: "Disk"
            value: readout.diskText
            accessibleLabel: readout.accessibleLabel(title, value)
            isWarning: false
        }
        Divider {}
        Metric {
            objectName: "encoderCell"
            width: row.cellWidth
            height: row.height
            title: "Encoder"
            value: readout.encoderText
            accessibleLabel: readout.accessibleLabel(title, value)
            isWarning: readout.encoderWarning
        }
    }
}
