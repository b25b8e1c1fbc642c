import QtQuick
import Ombrix.Views

// The workspace: the sidebar, a line, and on the right the top bar over the
// current page. Each page lives in a Loader, so leaving a page drops it and
// coming back builds it afresh. Never laid out smaller than 1040 x 680.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    // The builder's values; the game overlay sets the first and binds the
    // second to whether it is on screen.
    property bool isGameOverlay: false
    property bool gameOverlayPresentationActive: true
    property string initialPage: "Capture"
    property url initialEditorURL

    readonly property WorkspaceShell workspace: workspaceShell
    readonly property alias page: pages.item

    implicitWidth: 1040
    implicitHeight: 680

    WorkspaceShell {
        id: workspaceShell

        appModel: root.appModel
        context: root.shell
        isGameOverlay: root.isGameOverlay
    }

    Component.onCompleted: {
        workspaceShell.begin(root.initialPage, root.initialEditorURL);
        pages.load();
        if (root.visible)
            workspaceShell.appear();
        // The window's least size, once the window exists; the overlay's
        // panel sizes itself.
        if (!root.isGameOverlay)
            Qt.callLater(() => {
                if (root.Window.window) {
                    root.Window.window.minimumWidth = root.implicitWidth;
                    root.Window.window.minimumHeight = root.implicitHeight;
                }
            });
    }
    onVisibleChanged: if (visible) workspaceShell.appear()

    ProductAppearance {
        id: look

        anchors.fill: parent
        appModel: root.appModel

        Item {
            id: content

            width: Math.max(look.width, root.implicitWidth)
            height: Math.max(look.height, root.implicitHeight)

            Rectangle {
                anchors.fill: parent
                color: look.theme.background
            }

            WorkspaceSidebar {
                id: sidebar

                objectName: "workspaceSidebar"
                width: 220
                height: parent.height
                appModel: root.appModel
                workspace: workspaceShell
                isGameOverlay: root.isGameOverlay
            }

            Rectangle {
                objectName: "sidebarDivider"
                x: sidebar.width
                width: 1
                height: parent.height
                color: look.theme.line
            }

            Item {
                id: column

                x: sidebar.width + 1
                width: parent.width - x
                height: parent.height

                WorkspaceTopBar {
                    id: topBar

                    objectName: "workspaceTopBar"
                    width: parent.width
                    height: 60
                    appModel: root.appModel
                    workspace: workspaceShell
                }

                Rectangle {
                    objectName: "topBarDivider"
                    y: topBar.height
                    width: parent.width
                    height: 1
                    color: look.theme.line
                }

                Loader {
                    id: pages

                    objectName: "pageLoader"
                    y: topBar.height + 1
                    width: parent.width
                    height: parent.height - y
                    clip: true

                    // The page's own properties; the editor and settings
                    // pages also take the shell's state.
                    function load() {
                        const properties = {
                            "appModel": root.appModel,
                            "shell": root.shell,
                            "isGameOverlay": root.isGameOverlay,
                            "gameOverlayPresentationActive": root.gameOverlayPresentationActive
                        };
                        if (workspaceShell.isOwnPage) {
                            properties.workspace = workspaceShell;
                        }
                        pages.setSource(workspaceShell.pageUrl, properties);
                    }

                    Connections {
                        target: workspaceShell

                        function onPageChanged() {
                            pages.load();
                        }
                    }

                    Binding {
                        target: pages.item
                        when: pages.item !== null
                        property: "gameOverlayPresentationActive"
                        value: root.gameOverlayPresentationActive
                    }

                    // The pages' ways to the others.
                    Connections {
                        target: pages.item
                        ignoreUnknownSignals: true

                        function onOpenLibrary() {
                            workspaceShell.openLibrary();
                        }

                        function onOpenSettings() {
                            workspaceShell.openSettings();
                        }

                        function onOpenEditor(url) {
                            workspaceShell.openEditor(url);
                        }
                    }
                }
            }
        }
    }
}
