import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// An open dialog that takes several files at once (Qt's non-native one
// takes a single file). A click picks a file, Ctrl-click adds or removes
// one, Shift-click a run; a double click opens a folder or takes the file.
// The picks and the answer are its FilesDialogModel's; names are plain
// text.
Pane {
    id: root

    required property var dialog

    padding: 16

    // Called once the window is up.
    function open() {
        list.forceActiveFocus();
        return true;
    }

    // The files shown, in the list's order, for Shift-click runs.
    function shownFiles() {
        const urls = [];
        for (let i = 0; i < folder.count; ++i) {
            if (!folder.get(i, "fileIsDir"))
                urls.push(folder.get(i, "fileUrl"));
        }
        return urls;
    }

    function enter(url) {
        root.dialog.clearPicks();
        folder.folder = url;
    }

    FolderListModel {
        id: folder

        folder: root.dialog.startFolder.toString().length > 0 ? root.dialog.startFolder : "file:///"
        nameFilters: root.dialog.filterPatterns
        showDirsFirst: true
        showDotAndDotDot: false
        caseSensitive: false
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.bold: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Button {
                objectName: "filesDialogUp"
                text: "Up"
                enabled: folder.parentFolder.toString().length > 0
                onClicked: root.enter(folder.parentFolder)
            }

            Label {
                objectName: "filesDialogFolder"
                Layout.fillWidth: true
                text: decodeURIComponent(folder.folder.toString().replace(/^file:\/\//, ""))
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

                objectName: "filesDialogList"
                anchors.fill: parent
                clip: true
                model: folder
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property url fileUrl
                    required property string fileName
                    required property bool fileIsDir

                    width: ListView.view.width
                    text: row.fileIsDir ? row.fileName + "/" : row.fileName
                    highlighted: root.dialog.pickedUrls.length >= 0 && root.dialog.isPicked(row.fileUrl)
                    contentItem: Label {
                        text: row.text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: row.highlighted ? row.palette.highlightedText : row.palette.text
                    }

                    // The modifiers come with the click itself.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => {
                            if (row.fileIsDir)
                                return;
                            const toggle = (mouse.modifiers & Qt.ControlModifier) !== 0;
                            const extend = (mouse.modifiers & Qt.ShiftModifier) !== 0;
                            root.dialog.pick(row.fileUrl, toggle, extend, extend ? root.shownFiles() : []);
                        }
                        onDoubleClicked: {
                            if (row.fileIsDir) {
                                root.enter(row.fileUrl);
                            } else {
                                root.dialog.pick(row.fileUrl, false, false, []);
                                root.dialog.acceptPicked();
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                Layout.fillWidth: true
                text: root.dialog.nameFilters.length > 0 ? root.dialog.nameFilters[0] : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                opacity: 0.7
            }

            Button {
                text: "Cancel"
                onClicked: root.dialog.cancel()
            }

            Button {
                objectName: "filesDialogAccept"
                text: root.dialog.acceptLabel.length > 0 ? root.dialog.acceptLabel : "Open"
                highlighted: true
                enabled: root.dialog.pickedUrls.length > 0
                onClicked: root.dialog.acceptPicked()
            }
        }
    }

    Keys.onReturnPressed: {
        if (root.dialog.pickedUrls.length > 0)
            root.dialog.acceptPicked();
    }
}
