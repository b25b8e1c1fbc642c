import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An open dialog that takes several files at once (Qt's non-native one
// takes a single file). A click picks a file, Ctrl-click adds or removes
// one, Shift-click a run; a double click opens a folder or takes the file.
// What it lists is its FilesDialogModel's FilesBrowserModel (an
// application by its name and icon); the picks and the answer are its
// FilesDialogModel's. Names are plain text.
Pane {
    id: root

    required property var dialog
    readonly property var files: root.dialog.files

    padding: 16

    // Called once the window is up.
    function open() {
        list.forceActiveFocus();
        return true;
    }

    function enter(url) {
        root.dialog.clearPicks();
        root.files.enter(url);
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
                enabled: root.files.parentFolder.toString().length > 0
                onClicked: root.enter(root.files.parentFolder)
            }

            Label {
                objectName: "filesDialogFolder"
                Layout.fillWidth: true
                text: decodeURIComponent(root.files.folder.toString().replace(/^file:\/\//, ""))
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
                model: root.files
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property url fileUrl
                    required property string name
                    required property bool fileIsDir
                    required property url iconUrl

                    objectName: "filesDialogRow"
                    width: ListView.view.width
                    text: row.fileIsDir ? row.name + "/" : row.name
                    highlighted: root.dialog.pickedUrls.length >= 0 && root.dialog.isPicked(row.fileUrl)
                    contentItem: RowLayout {
                        spacing: 8

                        Image {
                            objectName: "filesDialogIcon"
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            visible: row.iconUrl.toString().length > 0
                            source: row.iconUrl
                            sourceSize: Qt.size(48, 48)
                            // The icon provider answers on the main thread only.
                            asynchronous: false
                            fillMode: Image.PreserveAspectFit
                        }

                        Label {
                            objectName: "filesDialogName"
                            Layout.fillWidth: true
                            text: row.text
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: row.highlighted ? row.palette.highlightedText : row.palette.text
                        }
                    }

                    // The modifiers come with the click itself.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => {
                            if (row.fileIsDir)
                                return;
                            const toggle = (mouse.modifiers & Qt.ControlModifier) !== 0;
                            const extend = (mouse.modifiers & Qt.ShiftModifier) !== 0;
                            root.dialog.pick(row.fileUrl, toggle, extend, extend ? root.files.files() : []);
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
