import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// Scaffold: the pane's rows arrive with its model.
ScrollView {
    id: root

    property AppModel appModel
    property ShellContext shell
    property bool isGameOverlay: false
}
