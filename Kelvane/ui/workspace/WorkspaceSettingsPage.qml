import QtQuick
import Ombrix.Views

// The workspace's settings page: its heading over the settings view, which
// opens at the shell's section. A new section makes a new settings view; a
// tab chosen inside it stays its own.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    required property WorkspaceShell workspace
    property bool isGameOverlay: false
    property bool gameOverlayPresentationActive: true

    readonly property alias settingsView: settings.item

    implicitWidth: 800
    implicitHeight: 600

    Component.onCompleted: settings.load()

    Column {
        anchors.fill: parent
        spacing: 20

        Item {
            id: heading

            x: 30
            width: parent.width - 60
            height: pageHeading.implicitHeight + 28

            ProductPageHeading {
                id: pageHeading

                y: 28
                width: parent.width
                title: root.workspace.settingsTitle
                subtitle: root.workspace.settingsSubtitle
            }
        }

        Loader {
            id: settings

            objectName: "settingsLoader"
            width: parent.width
            height: Math.max(0, root.height - heading.height - parent.spacing)

            function load() {
                settings.setSource("qrc:/qt/qml/Ombrix/Views/SettingsWindow.qml", {
                    "appModel": root.appModel,
                    "shell": root.shell,
                    "isGameOverlay": root.isGameOverlay,
                    "initialSection": root.workspace.settingsSection
                });
            }

            Connections {
                target: root.workspace

                function onSettingsSectionChanged() {
                    settings.load();
                }
            }
        }
    }
}
