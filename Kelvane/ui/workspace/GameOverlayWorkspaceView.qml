import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The game overlay's panel: a header with the way back to the game over the
// whole workspace, laid out at no less than 1040 x 680 and shrunk (never
// grown) to fit. Everything inside learns it is in the overlay and whether
// the overlay is on screen.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property string initialPage: "Capture"
    property url initialEditorURL

    readonly property GameOverlayWorkspaceModel model: overlay
    readonly property alias workspaceView: workspace

    readonly property int cornerRadius: 10

    implicitWidth: 1280
    implicitHeight: 820

    GameOverlayWorkspaceModel {
        id: overlay

        appModel: root.appModel
        availableWidth: area.width
        availableHeight: area.height
    }

    ProductAppearance {
        id: look

        anchors.fill: parent
        appModel: root.appModel

        // The panel is transparent: the frame draws its own rounded corners.
        background: Rectangle {
            objectName: "overlayFrame"
            radius: root.cornerRadius
            color: look.theme.background
        }

        Column {
            anchors.fill: parent

            Rectangle {
                id: header

                objectName: "overlayHeader"
                width: parent.width
                height: 58
                radius: root.cornerRadius
                color: look.theme.sidebar

                // Square below the rounded top corners.
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.radius
                    color: parent.color
                }

                Row {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    ProductSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: overlay.titleSymbol
                        size: 14
                    }

                    PlainLabel {
                        objectName: "overlayTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        text: overlay.title
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        font.letterSpacing: 1
                    }
                }

                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14

                    PlainLabel {
                        objectName: "overlayToggleHint"
                        anchors.verticalCenter: parent.verticalCenter
                        text: overlay.toggleHint
                        color: look.theme.muted
                        font.pixelSize: 11
                    }

                    ProductButton {
                        id: backButton

                        objectName: "backToGameButton"
                        anchors.verticalCenter: parent.verticalCenter
                        kind: ProductButton.Secondary
                        text: overlay.backTitle
                        hoverEnabled: true
                        Accessible.name: overlay.backTitle
                        PlainToolTip {
                            visible: backButton.hovered
                            text: overlay.backHelp
                        }
                        onClicked: overlay.backToGame()

                        contentItem: Row {
                            spacing: 10

                            PlainLabel {
                                anchors.verticalCenter: parent.verticalCenter
                                text: backButton.text
                                font: backButton.font
                            }

                            PlainLabel {
                                objectName: "backToGameShortcut"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: overlay.backShortcut.length > 0
                                text: overlay.backShortcut
                                color: look.theme.muted
                                font: backButton.font
                            }
                        }
                    }
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: look.theme.lineStrong
            }

            Item {
                id: area

                objectName: "overlayWorkspaceArea"
                width: parent.width
                // The frame's rounded bottom corners stay free: a clip is
                // rectangular, and the software renderer masks nothing, so
                // the workspace ends where the corners begin and the frame's
                // own rounded background shows below it.
                height: Math.max(0, parent.height - header.height - 1 - root.cornerRadius)
                clip: true

                MacWorkspaceView {
                    id: workspace

                    objectName: "overlayWorkspace"
                    width: overlay.layoutWidth
                    height: overlay.layoutHeight
                    transformOrigin: Item.TopLeft
                    scale: overlay.scale
                    appModel: root.appModel
                    shell: root.shell
                    isGameOverlay: true
                    gameOverlayPresentationActive: root.appModel.isGameOverlayPresented
                    initialPage: root.initialPage
                    initialEditorURL: root.initialEditorURL
                }
            }
        }

        // The frame's line, inside its edge, over everything.
        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            color: "transparent"
            border.width: 1
            border.color: look.theme.lineStrong
        }
    }
}
