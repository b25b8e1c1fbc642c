import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// A save dialog: its title, the folder shown with its subfolders and the
// files its filter takes, and the name field. A click on a file takes its
// name, a double click on a folder opens it. The name is the request's text
// and the folder its FolderDialogModel; Return saves and Escape cancels
// through the request. Names are plain text.
Pane {
    id: root

    required property var request
    property bool saving: true
    readonly property var folders: root.request.folders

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
        nameFilters: root.request.filterPatterns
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
            text: root.request.title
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
                    highlighted: !row.fileIsDir && row.fileName === root.request.text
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
                            root.request.text = row.fileName;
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
                text: root.request.text
                selectByMouse: true
                onTextEdited: root.request.text = text
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "saveDialogFilter"
                Layout.fillWidth: true
                text: root.request.nameFilters.length > 0 ? root.request.nameFilters[0] : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                opacity: 0.7
            }

            DialogButton {
                objectName: "saveDialogCancel"
                text: "Cancel"
                onClicked: root.request.cancel()
            }

            DialogButton {
                objectName: "saveDialogAccept"
                text: root.request.acceptLabel.length > 0 ? root.request.acceptLabel : "Save"
                highlighted: true
                enabled: root.request.text.trim().length > 0
                onClicked: root.request.acceptName(root.folders.folder, root.request.text)
            }
        }
    }
}
