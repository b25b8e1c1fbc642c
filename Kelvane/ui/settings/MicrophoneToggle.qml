import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The Recording pane's microphone block. It only shows what its
// MicrophoneControlModel holds; the model scans the inputs while the block
// is on screen, starting before its first frame.
Column {
    id: root

    property AppModel appModel

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property color orange: "#FF9F0A"

    spacing: 8

    Component.onCompleted: {
        if (root.visible)
            mic.appear();
    }
    onVisibleChanged: {
        if (root.visible)
            mic.appear();
        else
            mic.disappear();
    }
    Component.onDestruction: mic.disappear()

    MicrophoneControlModel {
        id: mic

        appModel: root.appModel
    }

    // A line in the caption size, wrapping across the width it is given.
    component Caption: PlainLabel {
        font.pixelSize: 10
        wrapMode: Text.Wrap
        color: ProductStyle.theme.muted
    }

    RecordingSwitch {
        id: toggle

        objectName: "microphoneSwitch"
        width: parent.width
        text: mic.toggleTitle
        checked: mic.microphoneEnabled
        enabled: mic.toggleEnabled
        onToggled: {
            mic.microphoneEnabled = toggle.checked;
            // It shows the stored setting, not the click.
            toggle.checked = Qt.binding(() => mic.microphoneEnabled);
        }
    }

    SettingsRow {
        width: parent.width
        title: mic.devicePickerTitle

        RecordingPicker {
            id: devicePicker

            objectName: "devicePicker"
            model: mic.deviceTitles
            currentIndex: mic.deviceIndex
            enabled: mic.devicePickerEnabled
            Accessible.name: mic.devicePickerTitle
            // A new list may move the selection; it follows the store.
            onModelChanged: devicePicker.currentIndex = Qt.binding(() => mic.deviceIndex)
            onActivated: index => mic.deviceIndex = index
        }
    }

    SettingsRow {
        width: parent.width
        title: mic.channelPickerTitle

        RecordingPicker {
            objectName: "channelPicker"
            model: mic.channelTitles
            currentIndex: mic.channelIndex
            enabled: mic.channelPickerEnabled
            Accessible.name: mic.channelPickerTitle
            onActivated: index => mic.channelIndex = index
        }
    }

    Caption {
        width: parent.width
        text: mic.channelHelp
    }

    ProductButton {
        objectName: "refreshButton"
        text: mic.refreshTitle
        enabled: mic.refreshEnabled
        onClicked: mic.refreshDevices()
    }

    Caption {
        objectName: "bufferingNote"
        width: parent.width
        visible: mic.showsBufferingNote
        text: mic.bufferingNote
    }

    Row {
        objectName: "microphoneStatus"
        width: parent.width
        spacing: 6
        visible: mic.showsStatus

        ProductSymbol {
            objectName: "statusSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: mic.statusSymbol.length > 0 ? mic.statusSymbol : "mic"
            size: 12
            color: mic.statusIsWarning ? root.orange : root.theme.muted
        }
        PlainLabel {
            objectName: "statusText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 18
            text: mic.statusText
            font.pixelSize: 10
            wrapMode: Text.Wrap
            color: mic.statusIsWarning ? root.orange : root.theme.muted
        }
    }

    Caption {
        objectName: "unavailableNote"
        width: parent.width
        visible: mic.showsUnavailableNote
        text: mic.unavailableNote
        color: root.orange
    }

    Column {
        id: details

        property bool expanded: false

        width: parent.width
        spacing: 4

        AbstractButton {
            objectName: "detailsButton"
            padding: 0
            focusPolicy: Qt.TabFocus
            Accessible.role: Accessible.Button
            Accessible.name: mic.detailsTitle
            onClicked: details.expanded = !details.expanded

            contentItem: Row {
                spacing: 6

                PlainLabel {
                    text: details.expanded ? "▾" : "▸"
                    color: root.theme.muted
                }
                PlainLabel {
                    text: mic.detailsTitle
                }
            }
        }

        Caption {
            objectName: "detailsText"
            width: parent.width
            visible: details.expanded
            text: mic.detailsText
        }
    }
}
