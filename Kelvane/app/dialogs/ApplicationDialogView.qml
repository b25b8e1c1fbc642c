import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An application chooser: its title and message, the applications with
// their icons (the first picked at first), and the one taken. A click picks
// an application, a double click takes it; the state, Return and Escape are
// its ApplicationDialogModel's. Names are plain text.
Pane {
    id: root

    required property var dialog

    padding: 16

    // Called once the window is up.
    function open() {
        list.forceActiveFocus();
        return true;
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "applicationDialogTitle"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }

        Label {
            objectName: "applicationDialogMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 1

            ListView {
                id: list

                objectName: "applicationDialogList"
                anchors.fill: parent
                clip: true
                model: root.dialog.choices
                currentIndex: root.dialog.currentChoice
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property int index
                    required property string name
                    required property string detail
                    required property url iconUrl

                    objectName: "applicationDialogRow"
                    width: ListView.view.width
                    text: row.name
                    highlighted: row.index === root.dialog.currentChoice
                    contentItem: RowLayout {
                        spacing: 10

                        Image {
                            objectName: "applicationDialogIcon"
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            source: row.iconUrl
                            sourceSize: Qt.size(32, 32)
                            // The icon provider answers on the main thread only.
                            asynchronous: false
                            fillMode: Image.PreserveAspectFit
                        }

                        Label {
                            Layout.fillWidth: true
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: row.highlighted ? row.palette.highlightedText : row.palette.text
                        }

                        Label {
                            visible: text.length > 0
                            text: row.detail
                            textFormat: Text.PlainText
                            opacity: 0.7
                            color: row.highlighted ? row.palette.highlightedText : row.palette.text
                        }
                    }
                    onClicked: root.dialog.currentChoice = row.index
                    onDoubleClicked: {
                        root.dialog.currentChoice = row.index;
                        root.dialog.acceptChoice();
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            DialogButton {
                objectName: "applicationDialogCancel"
                text: "Cancel"
                onClicked: root.dialog.cancel()
            }

            DialogButton {
                objectName: "applicationDialogAccept"
                text: root.dialog.acceptLabel
                highlighted: true
                enabled: root.dialog.currentChoice >= 0
                onClicked: root.dialog.acceptChoice()
            }
        }
    }
}
