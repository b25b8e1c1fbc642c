import QtQuick
import QtQuick.Dialogs

// Hosts Qt's non-native colour dialog, without an alpha control, in a window
// of its own; the answer goes to its ColorDialogModel.
Item {
    id: root

    required property var dialog

    // Called once the window is up; false when the dialog did not open.
    function open() {
        colorDialog.selectedColor = root.dialog.color;
        colorDialog.open();
        return colorDialog.visible;
    }

    ColorDialog {
        id: colorDialog

        objectName: "colorDialog"
        // Its own window, once the root is in it (not yet when this is made).
        parentWindow: root.Window.window
        title: root.dialog.title
        options: ColorDialog.DontUseNativeDialog
        modality: Qt.NonModal
        onAccepted: root.dialog.acceptColor(colorDialog.selectedColor)
        onRejected: root.dialog.cancel()
    }
}
