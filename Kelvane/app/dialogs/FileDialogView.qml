import QtQuick
import QtQuick.Dialogs

// Hosts Qt's non-native open dialog in a window of its own; the answer
// goes to the DialogRequest. Save dialogs are SaveDialogView's: Qt's makes a
// typed name a path without a scheme.
Item {
    id: root

    required property var request
    required property bool saving

    // Called once the window is up; false when the dialog did not open.
    function open() {
        // Qt's own label reads "Open" in a save dialog too.
        if (root.request.acceptLabel.length > 0)
            dialog.acceptLabel = root.request.acceptLabel;
        else if (root.saving)
            dialog.acceptLabel = "Save";
        if (root.request.startFolder.toString().length > 0)
            dialog.currentFolder = root.request.startFolder;
        if (root.request.nameFilters.length > 0)
            dialog.nameFilters = root.request.nameFilters;
        // The name is filled in as a file in the folder shown first.
        if (root.saving && root.request.proposedName.length > 0)
            dialog.selectedFile = root.request.startFolder.toString() + "/" + encodeURIComponent(root.request.proposedName);
        dialog.open();
        return dialog.visible;
    }

    FileDialog {
        id: dialog

        objectName: "fileDialog"
        // Its own window, once the root is in it (not yet when this is made).
        parentWindow: root.Window.window
        title: root.request.title
        fileMode: root.saving ? FileDialog.SaveFile : FileDialog.OpenFile
        options: FileDialog.DontUseNativeDialog
        modality: Qt.NonModal
        onAccepted: root.request.accept(dialog.selectedFile)
        onRejected: root.request.cancel()
    }
}
