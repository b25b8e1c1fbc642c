import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The settings window: a bar of six section tabs, a one-point line, and the
// selected section's pane. Panes come and go in a Loader, so leaving a
// section drops that pane's drafts and tasks. Also the workspace's settings
// page, which starts it at its own section.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    // Where a new view starts; changing it later moves nothing.
    property int initialSection: SettingsValues.MacSettingsSection.general

    readonly property alias sectionBar: bar

    // The least the window may be; it opens larger.
    implicitWidth: 600
    implicitHeight: 440

    SettingsSectionBar {
        id: bar

        Component.onCompleted: bar.section = root.initialSection
    }

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.background
        }

        Column {
            anchors.fill: parent

            Rectangle {
                id: tabStrip

                width: parent.width
                height: tabs.height + 24
                color: ProductStyle.theme.sidebar

                Flickable {
                    objectName: "sectionBar"
                    anchors.fill: parent
                    contentWidth: tabs.width + 24
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    Row {
                        id: tabs

                        x: 12
                        y: 12
                        spacing: 6

                        Repeater {
                            model: bar.titles

                            AbstractButton {
                                id: tab

                                required property int index
                                required property string modelData
                                readonly property bool selected: bar.selectedIndex === tab.index

                                objectName: "tab" + modelData
                                text: modelData
                                padding: 0
                                leftPadding: 12
                                rightPadding: 12
                                topPadding: 11
                                bottomPadding: 11
                                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                                focusPolicy: Qt.TabFocus
                                checkable: false
                                Accessible.role: Accessible.PageTab
                                Accessible.name: modelData
                                Accessible.selected: tab.selected
                                onClicked: bar.chooseIndex(tab.index)

                                contentItem: Text {
                                    text: tab.modelData
                                    textFormat: Text.PlainText
                                    wrapMode: Text.NoWrap
                                    elide: Text.ElideNone
                                    font.family: "DejaVu Sans Mono"
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: tab.selected ? ProductStyle.theme.accent : ProductStyle.theme.muted
                                }

                                background: Rectangle {
                                    radius: 3
                                    color: tab.selected ? ProductStyle.theme.raised : ProductStyle.theme.sidebar
                                    border.width: 1
                                    border.color: tab.selected ? ProductStyle.theme.lineStrong : ProductStyle.theme.sidebar
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "sectionDivider"
                width: parent.width
                height: 1
                color: ProductStyle.theme.line
            }

            Loader {
                id: pane

                objectName: "sectionPane"
                width: parent.width
                height: parent.height - tabStrip.height - 1
                // One pane per section: a new section builds its pane afresh.
                Component.onCompleted: pane.load()

                function load() {
                    pane.setSource(bar.paneUrl, {
                        "appModel": root.appModel,
                        "shell": root.shell,
                        "isGameOverlay": root.isGameOverlay
                    });
                }

                Connections {
                    target: bar

                    function onSectionChanged() {
                        pane.load();
                    }
                }
            }
        }
    }
}
