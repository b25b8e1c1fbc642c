import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The Shortcuts pane: a row per hotkey action with its recorder, a remove
// button and the markers for shared and refused combinations, and the reset
// to the defaults. It only shows what its ShortcutPaneModel holds and hands
// every edit to it.
ScrollView {
    id: root

    property AppModel appModel
    property ShellContext shell
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    // The system's orange in its dark form, as the tray panel has it.
    readonly property color orange: "#FF9F0A"

    contentWidth: availableWidth
    contentHeight: page.height + 40
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ShortcutPaneModel {
        id: pane

        appModel: root.appModel
    }

    // A line in the caption size, wrapping across the width it is given.
    component Caption: PlainLabel {
        font.pixelSize: 10
        wrapMode: Text.Wrap
    }

    // An orange caption with its warning symbol.
    component Marker: RowLayout {
        property alias text: markerText.text

        spacing: 4

        ProductSymbol {
            name: "exclamationmark.triangle.fill"
            size: 11
            color: root.orange
            Layout.preferredWidth: 11
            Layout.preferredHeight: 11
        }
        Caption {
            id: markerText

            color: root.orange
            Layout.fillWidth: true
        }
    }

    Item {
        width: root.contentWidth
        height: root.contentHeight

        Column {
            id: page

            x: 20
            y: 20
            width: parent.width - 40
            spacing: 20

            Column {
                width: parent.width
                spacing: 8

                ProductEyebrow {
                    objectName: "sectionHeader"
                    width: parent.width
                    text: pane.header
                }

                ProductCard {
                    objectName: "shortcutsCard"
                    width: parent.width

                    Column {
                        spacing: 14

                        Repeater {
                            model: pane

                            ColumnLayout {
                                id: row

                                required property int index
                                required property string action
                                required property string title
                                required property string help
                                required property var binding
                                required property bool hasBinding
                                required property bool isConflicting
                                required property bool isFailed

                                objectName: "row_" + action
                                width: parent.width
                                spacing: 3

                                SettingsRow {
                                    title: row.title
                                    help: row.help
                                    Layout.fillWidth: true

                                    RowLayout {
                                        spacing: 4

                                        HotkeyRecorder {
                                            objectName: "recorder_" + row.action
                                            appModel: root.appModel
                                            binding: row.binding
                                            onEdited: value => pane.setBinding(row.index, value)
                                        }

                                        IconButton {
                                            objectName: "remove_" + row.action
                                            visible: row.hasBinding
                                            symbol: "xmark.circle.fill"
                                            help: pane.removeToolTip
                                            tint: root.theme.dim
                                            onClicked: pane.removeBinding(row.index)
                                        }
                                    }
                                }

                                Marker {
                                    objectName: "conflict_" + row.action
                                    visible: row.isConflicting
                                    text: pane.conflictText
                                    Layout.fillWidth: true
                                }

                                Marker {
                                    objectName: "failed_" + row.action
                                    visible: row.isFailed
                                    text: pane.failedText
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                }

                Caption {
                    objectName: "sectionFooter"
                    width: parent.width
                    text: pane.footer
                    color: root.theme.muted
                }
            }

            ProductCard {
                objectName: "resetCard"
                width: parent.width

                Item {
                    height: resetButton.height

                    ProductButton {
                        id: resetButton

                        objectName: "resetButton"
                        text: pane.resetTitle
                        onClicked: pane.resetAllToDefaults()
                    }
                }
            }
        }
    }
}
