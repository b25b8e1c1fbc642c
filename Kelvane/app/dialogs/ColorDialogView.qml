import QtQuick
import QtQuick.Dialogs

// Hosts Qt's non-native colour dialog, without an alpha control, in a window
// of its own; the answer goes to the DialogRequest.
Item {
    id: root

    required property var request

    // Called once the window is up; false when the dialog did not open.
    function open() {
        dialog.selectedColor = root.request.color;
        dialog.open();
        return dialog.visible;
    }

    ColorDialog {
        id: dialog

        objectName: "colorDialog"
        // Its own window, once the root is in it (not yet when this is made).
        parentWindow: root.Window.window
        title: root.request.title
        options: ColorDialog.DontUseNativeDialog
        modality: Qt.NonModal
        onAccepted: root.request.acceptColor(dialog.selectedColor)
        onRejected: root.request.cancel()
    }
}
