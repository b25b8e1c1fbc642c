import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// Walks the user through the screen-capture permission: why it is needed,
// the grant or the system settings, the restart a late grant needs, and a
// check on demand. Its hosts show it in place of their capture content
// while capture is not permitted and give it its width; it never looks at
// the status itself. Everything it shows and does is its model's.
Item {
    id: root

    required property AppModel appModel
    // Inside the game overlay: actions that hand over to system UI hide it first.
    property bool isGameOverlay: false

    // The system's orange and green in their dark forms.
    readonly property color warningColor: "#FF9F0A"
    readonly property color grantedColor: "#30D158"

    implicitWidth: 292
    implicitHeight: column.implicitHeight

    PermissionsPromptModel {
        id: prompt

        objectName: "permissionsPromptModel"
        appModel: root.appModel
        isGameOverlay: root.isGameOverlay
    }

    // Bordered on the accent, the whole width.
    component PrimaryButton: ProductButton {
        width: parent ? parent.width : implicitWidth
        kind: ProductButton.Primary
        Accessible.name: text
    }

    Column {
        id: column

        width: root.width
        spacing: 12

        Row {
            objectName: "promptTitle"
            width: parent.width
            spacing: 6

            ProductSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.shield"
                size: 16
                color: root.warningColor
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22
                text: prompt.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
        }

        PlainLabel {
            objectName: "explanation"
            width: parent.width
            text: prompt.explanation
            color: ProductStyle.theme.muted
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }

        Column {
            objectName: "restartForm"
            width: parent.width
            spacing: 12
            visible: prompt.showsRestart

            Row {
                width: parent.width
                spacing: 6

                ProductSymbol {
                    name: "checkmark.circle.fill"
                    size: 14
                    color: root.grantedColor
                }
                PlainLabel {
                    objectName: "grantedLabel"
                    width: parent.width - 20
                    text: prompt.grantedText
                    color: root.grantedColor
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
            PrimaryButton {
                objectName: "restartButton"
                text: prompt.restartTitle
                onClicked: prompt.restart()
            }
        }

        Column {
            objectName: "grantForm"
            width: parent.width
            spacing: 12
            visible: !prompt.showsRestart

            Column {
                width: parent.width
                spacing: 6

                PrimaryButton {
                    objectName: "grantButton"
                    visible: prompt.showsGrantButton
                    text: prompt.grantTitle
                    onClicked: prompt.grant()
                }
                // A link under the grant button; the main button once a
                // request was made.
                PrimaryButton {
                    objectName: "settingsButton"
                    visible: !prompt.showsGrantButton
                    text: prompt.openSettingsTitle
                    onClicked: prompt.openSystemSettings()
                }
                AbstractButton {
                    id: link

                    objectName: "settingsLink"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: prompt.showsGrantButton
                    padding: 2
                    text: prompt.openSettingsTitle
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    contentItem: PlainLabel {
                        text: link.text
                        color: ProductStyle.theme.accent
                        font.pixelSize: 11
                        font.underline: link.hovered
                        opacity: link.down ? 0.72 : 1
                    }
                    onClicked: prompt.openSystemSettings()
                }
            }

            Row {
                objectName: "settingsMessage"
                width: parent.width
                spacing: 6
                visible: prompt.settingsMessage.length > 0

                ProductSymbol {
                    name: "exclamationmark.triangle"
                    size: 12
                    width: 12
                    height: 12
                    color: root.warningColor
                }
                PlainLabel {
                    objectName: "settingsMessageText"
                    width: parent.width - 18
                    text: prompt.settingsMessage
                    color: root.warningColor
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                }
            }

            PlainLabel {
                objectName: "retryNote"
                width: parent.width
                visible: prompt.showsNote
                text: prompt.note
                color: ProductStyle.theme.muted
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            objectName: "promptDivider"
            width: parent.width
            height: 1
            color: ProductStyle.theme.line
        }

        Item {
            width: parent.width
            height: Math.max(checkButton.height, lastChecked.implicitHeight)

            ProductButton {
                id: checkButton

                objectName: "checkButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                enabled: !prompt.isChecking
                text: prompt.checkTitle
                topPadding: 5
                bottomPadding: 5
                leftPadding: 10
                rightPadding: 10
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                Accessible.name: text
                onClicked: prompt.checkAgain()

                contentItem: Row {
                    spacing: 5

                    Item {
                        width: 14
                        height: 14
                        anchors.verticalCenter: parent.verticalCenter

                        BusyIndicator {
                            objectName: "checkSpinner"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            scale: 0.7
                            visible: prompt.isChecking
                            running: prompt.isChecking
                        }
                        ProductSymbol {
                            anchors.fill: parent
                            visible: !prompt.isChecking
                            name: "arrow.clockwise"
                            size: 14
                        }
                    }
                    PlainLabel {
                        objectName: "checkLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: checkButton.text
                        font.pixelSize: 12
                    }
                }
            }

            PlainLabel {
                id: lastChecked

                objectName: "lastChecked"
                anchors.right: parent.right
                anchors.left: checkButton.right
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                visible: prompt.lastCheckedText.length > 0
                text: prompt.lastCheckedText
                color: ProductStyle.theme.dim
                font.pixelSize: 10
                elide: Text.ElideLeft
            }
        }
    }
}
