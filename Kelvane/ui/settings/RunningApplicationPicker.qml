import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The running applications the user may add as games, by name; a click
// hands the entry to `selected`. It refreshes the detector when shown.
Column {
    id: root

    property AppModel appModel

    signal selected(string bundleIdentifier, string name)

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property alias model: picker

    width: 260
    height: 316
    topPadding: 8
    bottomPadding: 8
    spacing: 8

    Component.onCompleted: picker.appear()

    ApplicationPickerModel {
        id: picker

        appModel: root.appModel
    }

    Item {
        width: parent.width
        height: refresh.height

        PlainLabel {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            text: picker.texts.header
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        ProductButton {
            id: refresh

            objectName: "pickerRefreshButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            topPadding: 5
            bottomPadding: 5
            leftPadding: 10
            rightPadding: 10
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            text: picker.texts.refresh
            enabled: picker.canRefresh
            onClicked: picker.refresh()
        }
    }
    PlainLabel {
        id: empty

        objectName: "pickerEmpty"
        width: parent.width
        padding: 8
        visible: picker.applications.length === 0
        text: picker.texts.empty
        font.pixelSize: 10
        color: root.theme.muted
    }
    ScrollView {
        id: scroller

        objectName: "pickerList"
        width: parent.width
        height: root.height - root.topPadding - root.bottomPadding - refresh.height - root.spacing - (empty.visible ? empty.height + root.spacing : 0)
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            width: scroller.availableWidth
            padding: 6
            spacing: 1

            Repeater {
                model: picker.applications

                AbstractButton {
                    id: entry

                    required property var modelData

                    objectName: "pickerRow"
                    width: parent.width - 12
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 4
                    bottomPadding: 4
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    onClicked: root.selected(modelData.bundleIdentifier, modelData.name)

                    background: Rectangle {
                        radius: 3
                        color: entry.hovered || entry.down ? root.theme.accentDeep : "transparent"
                    }
                    contentItem: Row {
                        spacing: 8

                        Image {
                            objectName: "pickerIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            visible: entry.modelData.icon.length > 0
                            source: entry.modelData.icon
                            sourceSize: Qt.size(36, 36)
                            asynchronous: false
                        }
                        PlainLabel {
                            objectName: "pickerName"
                            anchors.verticalCenter: parent.verticalCenter
                            width: entry.availableWidth - 26
                            text: entry.modelData.name
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }
}
