import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// A save dialog: its title, the folder shown with its subfolders and the
// files its filter takes, and the name field. A click on a file takes its
// name, a double click on a folder opens it. The name, Return and Escape
// are its SaveDialogModel's, the folder shown its FolderBrowserModel. Names
// are plain text.
Pane {
    id: root

    required property var dialog
    readonly property var folders: root.dialog.folders

    padding: 16

    // Called once the window is up: the name is ready to type over.
    function open() {
        nameField.forceActiveFocus();
        nameField.selectAll();
        return true;
    }

    FolderListModel {
        id: listing

        folder: root.folders.folder
        nameFilters: root.dialog.filterPatterns
        showDirsFirst: true
        showDotAndDotDot: false
        caseSensitive: false
        sortCaseSensitive: false
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "saveDialogTitle"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            DialogButton {
                objectName: "saveDialogUp"
                text: "Up"
                enabled: root.folders.parentFolder.toString().length > 0
                onClicked: root.folders.goUp()
            }

            Label {
                objectName: "saveDialogFolder"
                Layout.fillWidth: true
                text: root.folders.folderPath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
            }
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 1

            ListView {
                id: list

                objectName: "saveDialogList"
                anchors.fill: parent
                clip: true
                model: listing
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property url fileUrl
                    required property string fileName
                    required property bool fileIsDir

                    objectName: "saveDialogRow"
                    width: ListView.view.width
                    text: row.fileIsDir ? row.fileName + "/" : row.fileName
                    highlighted: !row.fileIsDir && row.fileName === root.dialog.text
                    // The name field keeps the keys.
                    focusPolicy: Qt.NoFocus
                    contentItem: Label {
                        text: row.text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: row.highlighted ? row.palette.highlightedText : row.palette.text
                    }
                    onClicked: {
                        if (!row.fileIsDir)
                            root.dialog.text = row.fileName;
                    }
                    onDoubleClicked: {
                        if (row.fileIsDir)
                            root.folders.enter(row.fileUrl);
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                text: "File name"
            }

            TextField {
                id: nameField

                objectName: "saveDialogName"
                Layout.fillWidth: true
                text: root.dialog.text
                selectByMouse: true
                onTextEdited: root.dialog.text = text
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "saveDialogFilter"
                Layout.fillWidth: true
                text: root.dialog.nameFilters.length > 0 ? root.dialog.nameFilters[0] : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                opacity: 0.7
            }

            DialogButton {
                objectName: "saveDialogCancel"
                text: "Cancel"
                onClicked: root.dialog.cancel()
            }

            DialogButton {
                objectName: "saveDialogAccept"
                text: root.dialog.acceptLabel.length > 0 ? root.dialog.acceptLabel : "Save"
                highlighted: true
                enabled: root.dialog.text.trim().length > 0
                onClicked: root.dialog.acceptName(root.folders.folder, root.dialog.text)
            }
        }
    }
}
