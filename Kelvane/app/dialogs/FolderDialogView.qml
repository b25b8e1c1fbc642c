import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// A folder dialog: its title and message, the folder shown with its
// subfolders, a new folder made there, and the folder chosen (the one
// picked, else the one shown). A click picks a folder, a double click opens
// it. The state, Return and Escape are its FolderDialogModel's, the folders
// its FolderBrowserModel. Names are plain text.
Pane {
    id: root

    required property var dialog
    readonly property var folders: root.dialog.folders

    padding: 16

    // Called once the window is up.
    function open() {
        list.forceActiveFocus();
        return true;
    }

    function makeFolder() {
        root.folders.makeFolder(nameField.text);
    }

    FolderListModel {
        id: listing

        folder: root.folders.folder
        showFiles: false
        showDirsFirst: true
        showDotAndDotDot: false
        caseSensitive: false
        sortCaseSensitive: false
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "folderDialogTitle"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }

        Label {
            objectName: "folderDialogMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            DialogButton {
                objectName: "folderDialogUp"
                text: "Up"
                enabled: root.folders.parentFolder.toString().length > 0
                onClicked: root.folders.goUp()
            }

            Label {
                objectName: "folderDialogFolder"
                Layout.fillWidth: true
                text: root.folders.folderPath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
            }

            DialogButton {
                objectName: "folderDialogNewFolder"
                text: root.folders.newFolderTitle
                enabled: !root.folders.isNaming
                onClicked: root.folders.startNaming()
            }
        }

        // The new folder's name, while it is asked for.
        RowLayout {
            Layout.fillWidth: true
            visible: root.folders.isNaming
            spacing: 8

            TextField {
                id: nameField

                objectName: "folderDialogName"
                Layout.fillWidth: true
                placeholderText: root.folders.namePlaceholder
                selectByMouse: true
                onAccepted: root.makeFolder()
            }

            DialogButton {
                objectName: "folderDialogCreate"
                text: root.folders.createTitle
                enabled: nameField.text.trim().length > 0
                onClicked: root.makeFolder()
            }
        }

        Label {
            objectName: "folderDialogError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.folders.newFolderError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 1

            ListView {
                id: list

                objectName: "folderDialogList"
                anchors.fill: parent
                clip: true
                model: listing
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property url fileUrl
                    required property string fileName

                    objectName: "folderDialogRow"
                    width: ListView.view.width
                    text: row.fileName
                    highlighted: row.fileUrl.toString() === root.folders.selectedFolder.toString()
                    contentItem: Label {
                        text: row.text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: row.highlighted ? row.palette.highlightedText : row.palette.text
                    }
                    onClicked: root.folders.select(row.fileUrl)
                    onDoubleClicked: root.folders.enter(row.fileUrl)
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
                objectName: "folderDialogCancel"
                text: "Cancel"
                onClicked: root.dialog.cancel()
            }

            DialogButton {
                objectName: "folderDialogAccept"
                text: root.dialog.acceptLabel.length > 0 ? root.dialog.acceptLabel : "Choose"
                highlighted: true
                onClicked: root.dialog.accept(root.folders.chosenFolder)
            }
        }
    }

    // The name field comes up empty and takes the keys; the list has them
    // back once it goes.
    Connections {
        target: root.folders

        function onIsNamingChanged() {
            if (root.folders.isNaming) {
                nameField.text = "";
                nameField.forceActiveFocus();
            } else {
                list.forceActiveFocus();
            }
        }
    }
}
