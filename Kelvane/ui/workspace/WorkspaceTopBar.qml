import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The strip above the workspace's pages: the caption, the palette choice,
// the way to the appearance settings and the buffer's state.
Item {
    id: root

    required property AppModel appModel
    required property WorkspaceShell workspace

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property WorkspaceTopBarModel model: bar

    WorkspaceTopBarModel {
        id: bar

        appModel: root.appModel
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 30
        anchors.rightMargin: 30
        spacing: 18

        PlainLabel {
            objectName: "topBarCaption"
            text: bar.caption
            color: root.theme.muted
            font.pixelSize: 10
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 10
        }

        Row {
            spacing: 8

            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: bar.paletteLabel
                color: root.theme.muted
                font.pixelSize: 10
            }

            RecordingPicker {
                objectName: "palettePicker"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 140
                width: 140
                model: bar.paletteNames
                currentIndex: bar.paletteIndex
                Accessible.name: bar.paletteAccessibleName
                onActivated: index => bar.choosePalette(index)
            }
        }

        AbstractButton {
            id: appearanceButton

            objectName: "appearanceButton"
            implicitWidth: 22
            implicitHeight: 22
            hoverEnabled: true
            focusPolicy: Qt.TabFocus
            Accessible.name: bar.appearanceHelp
            PlainToolTip {
                visible: appearanceButton.hovered
                text: bar.appearanceHelp
            }
            onClicked: root.workspace.openAppearanceSettings()

            contentItem: ProductSymbol {
                name: "paintpalette"
                size: 16
                color: root.theme.accent
            }
        }

        Row {
            objectName: "bufferIndicator"
            spacing: 6

            Rectangle {
                objectName: "bufferDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: 5
                radius: 2.5
                color: bar.isRunning ? root.theme.signal : root.theme.dim
            }

            PlainLabel {
                objectName: "bufferText"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.bufferText
                color: root.theme.muted
                font.pixelSize: 10
            }
        }
    }
}
