import QtQuick
import QtQuick.Dialogs

// Hosts Qt's non-native folder dialog in a window of its own; the answer
// goes to the DialogRequest.
Item {
    id: root

    required property var request

    // Called once the window is up; false when the dialog did not open.
    function open() {
        if (root.request.acceptLabel.length > 0)
            dialog.acceptLabel = root.request.acceptLabel;
        if (root.request.startFolder.toString().length > 0)
            dialog.currentFolder = root.request.startFolder;
        dialog.open();
        return dialog.visible;
    }

    FolderDialog {
        id: dialog

        objectName: "folderDialog"
        // Its own window, once the root is in it (not yet when this is made).
        parentWindow: root.Window.window
        title: root.request.title
        options: FolderDialog.DontUseNativeDialog
        modality: Qt.NonModal
        onAccepted: root.request.accept(dialog.selectedFolder)
        onRejected: root.request.cancel()
    }
}
