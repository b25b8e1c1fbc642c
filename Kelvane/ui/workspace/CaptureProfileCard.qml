import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The capture page's summary of the capture settings in force, the
// microphone's live state, the buffer policy, a way to the Recording
// settings and the Details section. Everything it shows and writes is its
// model's.
ProductCard {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    // Collapsed when first shown; kept while the card exists.
    property bool detailsExpanded: false

    signal openSettings()

    readonly property ProductTheme theme: ProductStyle.theme

    // Beside the hero at this width in the page's two columns.
    implicitWidth: 285

    // A rule, then the label on the left and the value on the right.
    component ProfileRow: Column {
        id: profileRow

        required property string label
        required property string value

        objectName: "profileRow"
        spacing: 12

        Rectangle {
            objectName: "profileRule"
            width: profileRow.width
            height: 1
            color: root.theme.line
        }
        Item {
            width: profileRow.width
            height: Math.max(rowLabel.height, rowValue.height)

            PlainLabel {
                id: rowLabel

                objectName: "profileRowLabel"
                anchors.left: parent.left
                anchors.top: parent.top
                text: profileRow.label
                color: root.theme.muted
                font.pixelSize: 11
            }
            PlainLabel {
                id: rowValue

                objectName: "profileRowValue"
                anchors.right: parent.right
                anchors.top: parent.top
                width: Math.min(implicitWidth, parent.width - rowLabel.width - 8)
                text: profileRow.value
                font.pixelSize: 11
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
            }
        }
    }

    Column {
        spacing: 16

        CaptureProfileModel {
            id: profile

            objectName: "captureProfileModel"
            appModel: root.appModel
        }

        ProductEyebrow {
            objectName: "profileEyebrow"
            width: parent.width
            text: profile.eyebrowText
        }

        Repeater {
            objectName: "profileRows"
            model: profile.rows

            ProfileRow {
                width: parent ? parent.width : 0
            }
        }

        PlainLabel {
            objectName: "microphoneStatus"
            width: parent.width
            visible: profile.showsMicrophoneStatus
            text: profile.microphoneStatusText
            color: profile.isMicrophoneUnavailable ? root.theme.detail : root.theme.muted
            font.pixelSize: 10
            wrapMode: Text.Wrap
        }

        ProductEyebrow {
            objectName: "bufferingEyebrow"
            width: parent.width
            text: profile.bufferingTitle
        }

        RecordingPicker {
            id: policyPicker

            objectName: "bufferPolicyPicker"
            width: parent.width
            model: profile.bufferPolicyLabels
            currentIndex: profile.bufferPolicy
            enabled: profile.canChangeBufferPolicy
            // The card's text size; the label already keeps clear of the
            // arrows, so the control need not reserve their room again.
            font.pixelSize: 11
            rightPadding: policyPicker.padding
            Accessible.name: profile.bufferingTitle
            onActivated: index => {
                profile.bufferPolicy = index
                // A refused write leaves the shown entry on the setting.
                policyPicker.currentIndex = Qt.binding(() => profile.bufferPolicy)
            }
        }

        AbstractButton {
            id: recordingSettings

            objectName: "recordingSettingsButton"
            implicitWidth: recordingSettingsLabel.implicitWidth
            implicitHeight: recordingSettingsLabel.implicitHeight
            hoverEnabled: true
            focusPolicy: Qt.TabFocus
            text: profile.recordingSettingsTitle
            Accessible.name: text
            onClicked: root.openSettings()

            contentItem: PlainLabel {
                id: recordingSettingsLabel

                text: recordingSettings.text
                color: root.theme.accent
                font.pixelSize: 11
                font.underline: recordingSettings.hovered
            }
        }

        Column {
            objectName: "details"
            width: parent.width
            spacing: 8

            AbstractButton {
                id: detailsToggle

                objectName: "detailsToggle"
                width: parent.width
                implicitHeight: detailsHeader.implicitHeight
                focusPolicy: Qt.TabFocus
                text: profile.detailsTitle
                Accessible.name: text
                onClicked: root.detailsExpanded = !root.detailsExpanded

                contentItem: Row {
                    id: detailsHeader

                    spacing: 6

                    // The disclosure triangle: pointing right, down when open.
                    ProductSymbol {
                        objectName: "detailsIndicator"
                        anchors.verticalCenter: parent.verticalCenter
                        name: "play.fill"
                        size: 9
                        color: root.theme.muted
                        rotation: root.detailsExpanded ? 90 : 0
                    }
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: detailsToggle.text
                        font.pixelSize: 11
                    }
                }
            }

            PlainLabel {
                objectName: "detailsText"
                width: parent.width
                visible: root.detailsExpanded
                text: profile.detailsText
                color: root.theme.dim
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }
}
