import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The Recording pane: replay length, picture and sound settings, and what
// they cost. It only shows what its RecordingPaneModel holds; every choice
// goes straight to the settings store.
ScrollView {
    id: root

    property AppModel appModel
    property ShellContext shell
    // Shown inside the game overlay.
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property color orange: "#FF9F0A"

    contentWidth: availableWidth
    contentHeight: page.height + 40
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    RecordingPaneModel {
        id: pane

        appModel: root.appModel
    }

    // A line in the caption size, wrapping across the width it is given.
    component Caption: PlainLabel {
        font.pixelSize: 10
        wrapMode: Text.Wrap
        color: ProductStyle.theme.muted
    }

    // A label with its value at the trailing edge.
    component ValueRow: Item {
        id: valueRow

        property string title
        property string value
        property color valueColor: ProductStyle.theme.muted

        implicitHeight: Math.max(rowTitle.implicitHeight, rowValue.implicitHeight)

        PlainLabel {
            id: rowTitle

            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - rowValue.implicitWidth - 12)
            text: valueRow.title
            elide: Text.ElideRight
        }
        PlainLabel {
            id: rowValue

            objectName: "rowValue"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: valueRow.value
            color: valueRow.valueColor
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
            spacing: 12

            ProductCard {
                objectName: "captureCard"
                width: parent.width

                Column {
                    spacing: 14

                    ReplayDurationPicker {
                        objectName: "durationPicker"
                        width: parent.width
                        duration: pane.replayDuration
                        onChosen: seconds => pane.replayDuration = seconds
                    }
                    SettingsRow {
                        width: parent.width
                        title: pane.resolutionTitle

                        RecordingPicker {
                            objectName: "resolutionPicker"
                            model: pane.resolutionOptions
                            currentIndex: pane.resolutionIndex
                            Accessible.name: pane.resolutionTitle
                            onActivated: index => pane.resolutionIndex = index
                        }
                    }
                    SettingsRow {
                        width: parent.width
                        title: pane.frameRateTitle

                        RecordingPicker {
                            objectName: "frameRatePicker"
                            model: pane.frameRateOptions
                            currentIndex: pane.frameRateIndex
                            Accessible.name: pane.frameRateTitle
                            onActivated: index => pane.frameRateIndex = index
                        }
                    }
                    Caption {
                        objectName: "frameRateNote"
                        width: parent.width
                        visible: text !== ""
                        text: pane.frameRateNote
                    }
                }
            }

            Caption {
                objectName: "captureFooter"
                width: parent.width
                text: pane.firstSectionFooter
            }

            ProductCard {
                objectName: "soundCard"
                width: parent.width

                Column {
                    spacing: 10

                    SettingsRow {
                        width: parent.width
                        title: pane.codecTitle

                        RecordingPicker {
                            objectName: "codecPicker"
                            model: pane.codecOptions
                            currentIndex: pane.codecIndex
                            Accessible.name: pane.codecTitle
                            onActivated: index => pane.codecIndex = index
                        }
                    }
                    Caption {
                        objectName: "codecHelp"
                        width: parent.width
                        text: pane.codecHelp
                    }
                    RecordingSwitch {
                        id: systemAudio

                        objectName: "systemAudioSwitch"
                        width: parent.width
                        text: pane.systemAudioTitle
                        checked: pane.capturesSystemAudio
                        onToggled: {
                            pane.capturesSystemAudio = systemAudio.checked;
                            systemAudio.checked = Qt.binding(() => pane.capturesSystemAudio);
                        }
                    }
                    Caption {
                        width: parent.width
                        text: pane.systemAudioHelp
                    }
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: root.theme.line
                    }
                    MicrophoneToggle {
                        objectName: "microphoneToggle"
                        width: parent.width
                        appModel: root.appModel
                    }
                }
            }

            ProductEyebrow {
                width: parent.width
                text: pane.impactHeader
            }

            ProductCard {
                objectName: "impactCard"
                width: parent.width

                Column {
                    spacing: 10

                    ValueRow {
                        objectName: "bufferMemoryRow"
                        width: parent.width
                        title: pane.bufferMemoryTitle
                        value: pane.bufferMemoryText
                    }
                    ValueRow {
                        objectName: "clipSizeRow"
                        width: parent.width
                        title: pane.clipSizeTitle
                        value: pane.estimatedClipSize
                    }
                    ValueRow {
                        objectName: "encodingRow"
                        width: parent.width
                        visible: pane.showsEncoding
                        title: pane.encodingTitle
                        value: pane.encodingText
                        valueColor: pane.isSoftwareEncoding ? root.orange : root.theme.muted
                    }
                }
            }
        }
    }
}
