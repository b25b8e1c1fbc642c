import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The workspace's "Quick Editor" page: the heading, the clip picker and the
// embedded editor for the chosen clip, or the way to the library while no
// listed clip is chosen. Another clip builds another editor.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    required property WorkspaceShell workspace
    property bool isGameOverlay: false
    property bool gameOverlayPresentationActive: true

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property WorkspaceEditorModel model: editor
    readonly property alias player: playerLoader.item

    implicitWidth: 800
    implicitHeight: 600

    WorkspaceEditorModel {
        id: editor

        appModel: root.appModel
        editorURL: root.workspace.editorURL
        onShownURLChanged: playerLoader.load()
    }

    Component.onCompleted: playerLoader.load()

    Column {
        id: column

        anchors.fill: parent
        spacing: 16

        Item {
            id: heading

            x: 30
            width: parent.width - 60
            height: pageHeading.implicitHeight + 28

            ProductPageHeading {
                id: pageHeading

                y: 28
                width: parent.width
                title: editor.title
                subtitle: editor.subtitle
            }
        }

        Item {
            id: clipRow

            x: 30
            width: parent.width - 60
            height: Math.max(picker.height, libraryButton.height)

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: editor.pickerTitle
                    color: root.theme.muted
                    font.pixelSize: 12
                }

                ComboBox {
                    id: picker

                    objectName: "clipPicker"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(360, clipRow.width - libraryButton.width - 120)
                    model: editor.choices
                    textRole: "title"
                    valueRole: "url"
                    currentIndex: editor.selectedIndex
                    font.family: root.theme.fontFamily
                    font.pixelSize: 13
                    Accessible.name: editor.pickerTitle
                    onActivated: index => root.workspace.chooseEditorClip(editor.urlAt(index))
                    palette.dark: root.theme.muted

                    contentItem: PlainLabel {
                        leftPadding: 10
                        rightPadding: picker.indicator.width + 4
                        text: picker.currentIndex >= 0 ? picker.displayText : ""
                        font: picker.font
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        verticalAlignment: Text.AlignVCenter
                    }

                    background: Rectangle {
                        implicitWidth: 200
                        implicitHeight: 32
                        radius: 3
                        color: picker.down ? root.theme.raised : root.theme.field
                        border.width: picker.visualFocus ? 2 : 1
                        border.color: picker.visualFocus ? root.theme.accent : root.theme.lineStrong
                    }

                    // Clip names come from outside: plain text on one line.
                    delegate: ItemDelegate {
                        id: choice

                        required property int index
                        required property string title

                        width: ListView.view ? ListView.view.width : picker.width
                        text: title
                        font.family: picker.font.family
                        font.pixelSize: picker.font.pixelSize
                        font.weight: picker.currentIndex === index ? Font.DemiBold : Font.Normal
                        highlighted: picker.highlightedIndex === index

                        contentItem: PlainLabel {
                            text: choice.text
                            font: choice.font
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            color: choice.highlighted || choice.down ? root.theme.accentDeep : "transparent"
                        }
                    }

                    popup.background: Rectangle {
                        radius: 3
                        color: root.theme.raised
                        border.width: 1
                        border.color: root.theme.lineStrong
                    }
                }
            }

            ProductButton {
                id: libraryButton

                objectName: "pickerLibraryButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                kind: ProductButton.Secondary
                text: editor.libraryButtonTitle
                onClicked: root.workspace.openLibrary()
            }
        }

        Item {
            id: contentArea

            width: parent.width
            // However little the page offers, the player keeps its least height.
            height: Math.max(editor.minimumPlayerHeight, root.height - heading.height - clipRow.height - 2 * column.spacing)

            Loader {
                id: playerLoader

                objectName: "playerLoader"
                anchors.fill: parent
                visible: editor.showsEditor

                // Keyed by the clip: another URL is another editor.
                function load() {
                    if (!editor.showsEditor) {
                        playerLoader.source = "";
                        return;
                    }
                    playerLoader.setSource("qrc:/qt/qml/Ombrix/Views/ClipPlayerView.qml", {
                        "appModel": root.appModel,
                        "shell": root.shell,
                        "clipUrl": editor.shownURL,
                        "embedded": true,
                        "isGameOverlay": root.isGameOverlay,
                        "overlayPresentationActive": root.gameOverlayPresentationActive
                    });
                }

                Binding {
                    target: playerLoader.item
                    when: playerLoader.item !== null
                    property: "overlayPresentationActive"
                    value: root.gameOverlayPresentationActive
                }
            }

            Column {
                objectName: "editorEmptyState"
                anchors.centerIn: parent
                width: Math.min(parent.width - 60, 420)
                visible: !editor.showsEditor
                spacing: 16

                EmptyStateView {
                    width: parent.width
                    symbol: editor.emptySymbol
                    title: editor.emptyTitle
                    message: editor.emptyMessage
                }

                ProductButton {
                    objectName: "emptyLibraryButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: ProductButton.Primary
                    text: editor.libraryButtonTitle
                    onClicked: root.workspace.openLibrary()
                }
            }
        }
    }
}
