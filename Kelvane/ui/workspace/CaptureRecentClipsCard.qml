import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The capture page's three newest clips, each opening the editor, and the
// way to the Library page. Everything it shows is its model's.
ProductCard {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    signal openLibrary()
    signal openEditor(url url)

    readonly property ProductTheme theme: ProductStyle.theme

    // The page gives the width; this one only stands in until it does.
    implicitWidth: 320

    // At least 135 px high, the content at the top.
    Item {
        implicitHeight: Math.max(135, column.implicitHeight)

        RecentClipsModel {
            id: recent

            objectName: "recentClipsModel"
            appModel: root.appModel
        }

        Column {
            id: column

            width: parent.width
            spacing: 16

            Item {
                objectName: "recentHeader"
                width: parent.width
                height: Math.max(eyebrow.implicitHeight, openLibrary.implicitHeight)

                ProductEyebrow {
                    id: eyebrow

                    objectName: "recentEyebrow"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - openLibrary.width - 8
                    text: recent.eyebrowText
                }

                AbstractButton {
                    id: openLibrary

                    objectName: "openLibraryButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: openLibraryLabel.implicitWidth
                    implicitHeight: openLibraryLabel.implicitHeight
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    text: recent.openLibraryTitle
                    Accessible.name: text
                    onClicked: root.openLibrary()

                    contentItem: PlainLabel {
                        id: openLibraryLabel

                        text: openLibrary.text
                        color: root.theme.accent
                        font.pixelSize: 10
                        font.underline: openLibrary.hovered
                    }
                }
            }

            PlainLabel {
                objectName: "recentEmptyText"
                width: parent.width
                height: Math.max(80, implicitHeight)
                visible: recent.isEmpty
                text: recent.emptyText
                color: root.theme.dim
                font.pixelSize: 11
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignTop
            }

            Repeater {
                objectName: "recentClipRows"
                model: recent.clips

                // The whole row opens the clip, the space beside the texts too.
                AbstractButton {
                    id: clipButton

                    required property var clip
                    required property url url
                    required property string name
                    required property string durationText

                    objectName: "recentClipButton"
                    width: parent ? parent.width : 0
                    implicitHeight: clipRow.implicitHeight
                    focusPolicy: Qt.TabFocus
                    text: clipButton.name
                    Accessible.name: clipButton.name + ", " + clipButton.durationText
                    onClicked: root.openEditor(clipButton.url)

                    background: Item {}

                    contentItem: Row {
                        id: clipRow

                        spacing: 12

                        ClipThumbnail {
                            objectName: "recentClipThumbnail"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 58
                            height: 34
                            clip: clipButton.clip
                        }

                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: clipRow.width - 58 - clipRow.spacing
                            spacing: 5

                            PlainLabel {
                                objectName: "recentClipName"
                                width: parent.width
                                text: clipButton.name
                                font.pixelSize: 11
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                objectName: "recentClipDuration"
                                width: parent.width
                                text: clipButton.durationText
                                color: root.theme.dim
                                font.pixelSize: 10
                            }
                        }
                    }
                }
            }
        }
    }
}
