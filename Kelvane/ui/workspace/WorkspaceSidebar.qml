import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The workspace's left column: the brand, the pages, and at the bottom the
// buffer's state, the save shortcut and, outside the overlay, the overlay's
// button with its shortcut.
Rectangle {
    id: root

    required property AppModel appModel
    required property WorkspaceShell workspace
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property WorkspaceSidebarModel model: sidebar

    color: theme.sidebar

    WorkspaceSidebarModel {
        id: sidebar

        appModel: root.appModel
    }

    Column {
        id: top

        width: parent.width

        Item {
            objectName: "brandBlock"
            width: parent.width
            height: 90

            Row {
                x: 20
                width: parent.width - 40
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                KelvaneBrandMark {
                    objectName: "brandMark"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    logoBase: sidebar.logoBase
                    detail: sidebar.logoDetail
                    treatment: sidebar.logoTreatment
                }

                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    PlainLabel {
                        objectName: "brandTitle"
                        text: sidebar.brandTitle
                        font.pixelSize: 14
                        font.weight: Font.Bold
                    }

                    PlainLabel {
                        objectName: "brandCaption"
                        text: sidebar.brandCaption
                        color: root.theme.dim
                        font.pixelSize: 9
                        font.letterSpacing: 1
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: root.theme.line
        }

        Column {
            objectName: "pageList"
            x: 12
            width: parent.width - 24
            topPadding: 26
            spacing: 5

            Item {
                width: parent.width
                height: eyebrow.implicitHeight + 12

                ProductEyebrow {
                    id: eyebrow

                    x: 12
                    width: parent.width - 24
                    text: sidebar.listTitle
                }
            }

            Repeater {
                model: sidebar.pageItems

                AbstractButton {
                    id: item

                    required property int index
                    required property var modelData
                    readonly property bool selected: root.workspace.pageIndex === item.index

                    objectName: "pageItem_" + modelData.title
                    width: parent.width
                    text: modelData.title
                    padding: 12
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: item.selected
                    onClicked: root.workspace.selectPageIndex(item.index)

                    contentItem: Row {
                        spacing: 11

                        ProductSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            name: item.modelData.symbol
                            size: 14
                            color: item.selected ? root.theme.detail : root.theme.muted
                        }

                        PlainLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            text: item.text
                            color: item.selected ? root.theme.detail : root.theme.muted
                            font.pixelSize: 12
                            font.weight: item.selected ? Font.Medium : Font.Normal
                        }
                    }

                    background: Rectangle {
                        objectName: "pageItemBackground"
                        radius: 3
                        color: item.selected ? root.theme.raised : root.theme.sidebar
                        border.width: 1
                        border.color: item.selected ? root.theme.lineStrong : root.theme.sidebar
                    }
                }
            }
        }
    }

    Column {
        objectName: "statusBlock"
        anchors.bottom: parent.bottom
        width: parent.width

        Rectangle {
            width: parent.width
            height: 1
            color: root.theme.line
        }

        Column {
            width: parent.width
            padding: 22
            spacing: 12

            Row {
                width: parent.width - 44
                spacing: 8

                Rectangle {
                    objectName: "statusDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: sidebar.isRunning ? root.theme.signal : root.theme.dim
                }

                PlainLabel {
                    objectName: "sidebarStatusText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 14
                    text: sidebar.statusText
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }

            PlainLabel {
                objectName: "sidebarSaveHint"
                width: parent.width - 44
                text: sidebar.saveHint
                color: root.theme.dim
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }

            ProductButton {
                id: overlayButton

                objectName: "overlayButton"
                visible: !root.isGameOverlay
                kind: ProductButton.Secondary
                text: sidebar.overlayButtonTitle
                Accessible.name: sidebar.overlayButtonTitle
                onClicked: sidebar.toggleGameOverlay()

                contentItem: Row {
                    spacing: 8

                    ProductSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: sidebar.overlayButtonSymbol
                        size: 14
                        color: root.theme.text
                    }

                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: overlayButton.text
                        font: overlayButton.font
                    }
                }
            }

            PlainLabel {
                objectName: "overlayHint"
                visible: !root.isGameOverlay
                width: parent.width - 44
                text: sidebar.overlayHint
                color: root.theme.dim
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }
        }
    }
}
