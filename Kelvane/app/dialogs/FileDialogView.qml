import QtQuick
import QtQuick.Dialogs

// Hosts Qt's non-native open dialog in a window of its own; the answer goes
// to its FileDialogModel. Save dialogs are SaveDialogView's: Qt's makes a
// typed name a path without a scheme.
Item {
    id: root

    required property var dialog

    // Called once the window is up; false when the dialog did not open.
    function open() {
        if (root.dialog.acceptLabel.length > 0)
            fileDialog.acceptLabel = root.dialog.acceptLabel;
        if (root.dialog.startFolder.toString().length > 0)
            fileDialog.currentFolder = root.dialog.startFolder;
        if (root.dialog.nameFilters.length > 0)
            fileDialog.nameFilters = root.dialog.nameFilters;
        fileDialog.open();
        return fileDialog.visible;
    }

    FileDialog {
        id: fileDialog

        objectName: "fileDialog"
        // Its own window, once the root is in it (not yet when this is made).
        parentWindow: root.Window.window
        title: root.dialog.title
        fileMode: FileDialog.OpenFile
        options: FileDialog.DontUseNativeDialog
        modality: Qt.NonModal
        onAccepted: root.dialog.accept(fileDialog.selectedFile)
        onRejected: root.dialog.cancel()
    }
}
