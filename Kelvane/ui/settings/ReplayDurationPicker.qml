import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// How long the replay buffer reaches back: the length in words, a chip per
// preset and a slider in steps of 5 seconds. It keeps no length of its own:
// `duration` comes in, and every choice goes out through `chosen`.
Column {
    id: root

    property int duration: 60
    signal chosen(int seconds)

    readonly property ProductTheme theme: ProductStyle.theme

    spacing: 8

    ReplayDurationPickerModel {
        id: picker

        duration: root.duration
    }

    Item {
        width: parent.width
        height: Math.max(title.implicitHeight, value.implicitHeight)

        PlainLabel {
            id: title

            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: picker.title
        }
        PlainLabel {
            id: value

            objectName: "durationLabel"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: picker.label
            color: root.theme.muted
        }
    }

    Row {
        id: chips

        objectName: "presetChips"
        width: parent.width
        spacing: 4

        Repeater {
            model: picker.presetTitles

            ProductButton {
                required property int index
                required property string modelData

                objectName: "presetChip"
                width: (chips.width - (picker.presetTitles.length - 1) * chips.spacing) / picker.presetTitles.length
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                topPadding: 3 + 4
                bottomPadding: 3 + 4
                leftPadding: 4
                rightPadding: 4
                kind: picker.selectedPreset === index ? ProductButton.Primary : ProductButton.Secondary
                text: modelData
                font.pixelSize: 11
                Accessible.checkable: true
                Accessible.checked: picker.selectedPreset === index
                onClicked: root.chosen(picker.presetSeconds(index))
            }
        }
    }

    Slider {
        id: slider

        objectName: "durationSlider"
        width: parent.width
        from: picker.minimum
        to: picker.maximum
        stepSize: picker.step
        snapMode: Slider.SnapAlways
        value: root.duration
        Accessible.name: picker.title
        onMoved: root.chosen(picker.sliderSeconds(slider.value))

        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: 4
            radius: 2
            color: root.theme.field
            border.width: 1
            border.color: root.theme.line

            Rectangle {
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: root.theme.accent
            }
        }

        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            implicitWidth: 16
            implicitHeight: 16
            radius: 8
            color: slider.pressed ? root.theme.accentDeep : root.theme.raised
            border.width: 1
            border.color: root.theme.accent
        }
    }

    Item {
        width: parent.width
        height: scaleStart.implicitHeight

        PlainLabel {
            id: scaleStart

            anchors.left: parent.left
            text: picker.scaleStart
            color: root.theme.dim
            font.pixelSize: 10
        }
        PlainLabel {
            anchors.right: parent.right
            text: picker.scaleEnd
            color: root.theme.dim
            font.pixelSize: 10
        }
    }
}
