import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The Sharing pane: compression presets and settings with the size they
// give, the clipboard copy, and the retention rule with what it would
// remove now. Everything shown and done is its SharingPaneModel's.
ScrollView {
    id: root

    property AppModel appModel
    property ShellContext shell
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property color orange: "#FF9F0A"
    readonly property alias pane: pane

    contentWidth: availableWidth
    contentHeight: page.height + 40
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    SharingPaneModel {
        id: pane

        appModel: root.appModel
    }

    // A line in the caption size, wrapping across the width it is given.
    component Caption: PlainLabel {
        font.pixelSize: 11
        color: root.theme.muted
        wrapMode: Text.Wrap
    }

    // A caption led by a symbol.
    component SymbolLine: RowLayout {
        id: line

        property string symbol
        property string text
        property color tint: root.theme.muted

        spacing: 6

        ProductSymbol {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: line.symbol
            size: 12
            color: line.tint
        }
        Caption {
            objectName: "symbolLineText"
            Layout.fillWidth: true
            text: line.text
            color: line.tint
        }
    }

    // A group of the form: its header over its rows, and a footer when
    // there is one.
    component Section: ProductCard {
        id: section

        property string header
        property string footer
        default property alias rows: body.data

        width: parent ? parent.width : 0

        content: Column {
            spacing: 10

            ProductEyebrow {
                width: parent.width
                text: section.header
            }
            Column {
                id: body

                width: parent.width
                spacing: 10
            }
            Caption {
                objectName: "sectionFooter"
                width: parent.width
                visible: section.footer.length > 0
                text: section.footer
            }
        }
    }

    // One preset: its symbol and name over its detail; tinted while the
    // settings are the preset's.
    component PresetTile: AbstractButton {
        id: tile

        required property string name
        required property string detail
        required property string symbol
        required property bool selected

        padding: 6

        FontMetrics {
            id: detailMetrics

            font.family: root.theme.fontFamily
            font.pixelSize: 10
        }
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: tile.name
        Accessible.selectable: true
        Accessible.selected: tile.selected

        contentItem: Column {
            spacing: 2

            Row {
                spacing: 5

                ProductSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: tile.symbol
                    size: 12
                    color: tile.selected ? root.theme.accent : root.theme.text
                }
                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: tile.name
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: tile.selected ? root.theme.accent : root.theme.text
                }
            }
            PlainLabel {
                width: parent.width
                // Two lines always, so the tiles of a row line up.
                height: 2 * Math.ceil(detailMetrics.height)
                text: tile.detail
                font.pixelSize: 10
                color: root.theme.muted
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            objectName: "tileBackground"
            radius: 3
            color: tile.selected ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.16) : root.theme.field
            border.width: 1
            border.color: tile.selected ? root.theme.accent : root.theme.lineStrong
            opacity: tile.down ? 0.72 : 1
        }
    }

    // A picker's title over its options, one per label.
    component RadioGroup: Column {
        id: group

        property string title
        property var labels: []
        property int current: 0

        signal picked(int index)

        spacing: 2

        PlainLabel {
            text: group.title
            bottomPadding: 4
        }
        Repeater {
            model: group.labels

            ProductChoice {
                required property int index
                required property string modelData

                objectName: group.objectName + index
                text: modelData
                selected: group.current === index
                onClicked: group.picked(index)
            }
        }
    }

    // A menu of choices, framed like the other fields.
    component Picker: ComboBox {
        id: picker

        // Wide enough for its longest choice, so none is cut.
        readonly property real widestChoice: {
            let widest = 0;
            for (let i = 0; i < picker.count; ++i)
                widest = Math.max(widest, choiceMetrics.advanceWidth(picker.textAt(i)));
            return widest;
        }

        implicitWidth: Math.max(170, Math.ceil(widestChoice) + 10 + picker.indicator.width + 6 + 2)
        font.family: root.theme.fontFamily
        font.pixelSize: 13
        // The arrows take this colour.
        palette.dark: root.theme.muted

        FontMetrics {
            id: choiceMetrics

            font: picker.font
        }

        contentItem: PlainLabel {
            leftPadding: 10
            rightPadding: picker.indicator.width + 6
            text: picker.displayText
            font: picker.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 140
            implicitHeight: 32
            radius: 3
            color: picker.down ? root.theme.raised : root.theme.field
            border.width: picker.visualFocus ? 2 : 1
            border.color: picker.visualFocus ? root.theme.accent : root.theme.lineStrong
        }
        delegate: ItemDelegate {
            id: choice

            required property int index
            required property string modelData

            width: ListView.view ? ListView.view.width : picker.width
            text: modelData
            font.family: picker.font.family
            font.pixelSize: picker.font.pixelSize
            font.weight: picker.currentIndex === index ? Font.DemiBold : Font.Normal
            highlighted: picker.highlightedIndex === index

            contentItem: PlainLabel {
                text: choice.text
                font: choice.font
                elide: Text.ElideRight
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

    // A small square button of the stepper.
    component StepButton: AbstractButton {
        id: step

        implicitWidth: 24
        implicitHeight: 22
        focusPolicy: Qt.TabFocus
        opacity: step.enabled ? (step.down ? 0.72 : 1) : 0.4
        contentItem: PlainLabel {
            text: step.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 3
            color: root.theme.field
            border.width: 1
            border.color: root.theme.lineStrong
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
            spacing: 16

            Section {
                objectName: "presetsSection"
                header: "Presets"

                // Adaptive columns: as many of at least 130 as fit, 6 apart.
                Grid {
                    id: grid

                    objectName: "presetGrid"
                    readonly property real tileWidth: (width - (columns - 1) * columnSpacing) / columns

                    width: parent.width
                    topPadding: 2
                    bottomPadding: 2
                    columns: Math.max(1, Math.floor((width + columnSpacing) / (130 + columnSpacing)))
                    columnSpacing: 6
                    rowSpacing: 6

                    Repeater {
                        model: pane.presets.length

                        PresetTile {
                            required property int index
                            readonly property var entry: pane.presets[index]

                            objectName: "presetTile"
                            width: grid.tileWidth
                            name: entry.name
                            detail: entry.detail
                            symbol: entry.symbol
                            selected: entry.selected
                            onClicked: pane.applyPreset(index)
                        }
                    }
                }
            }

            Section {
                objectName: "compressionSection"
                header: "Compression"
                footer: "Compression runs in the background after the clip is saved, so saving stays instant."

                RadioGroup {
                    objectName: "compressionMode"
                    title: "Compression"
                    labels: pane.modeLabels
                    current: pane.mode
                    onPicked: index => pane.mode = index
                }

                Row {
                    objectName: "targetStepper"
                    visible: pane.mode === CompressionValues.CompressionMode.targetSize
                    spacing: 8

                    PlainLabel {
                        objectName: "targetSizeLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: pane.targetSizeLabel
                    }
                    StepButton {
                        objectName: "decreaseTarget"
                        text: "−"
                        enabled: pane.canDecreaseTarget
                        Accessible.name: "Decrease target size"
                        onClicked: pane.stepTarget(-1)
                    }
                    StepButton {
                        objectName: "increaseTarget"
                        text: "+"
                        enabled: pane.canIncreaseTarget
                        Accessible.name: "Increase target size"
                        onClicked: pane.stepTarget(1)
                    }
                }

                Column {
                    objectName: "qualityControl"
                    width: parent.width
                    visible: pane.mode === CompressionValues.CompressionMode.quality
                    spacing: 2

                    SettingsRow {
                        width: parent.width
                        title: "Quality"

                        PlainLabel {
                            objectName: "qualityText"
                            text: pane.qualityText
                            color: root.theme.muted
                        }
                    }
                    Slider {
                        id: slider

                        objectName: "qualitySlider"
                        width: parent.width
                        from: 10
                        to: 100
                        stepSize: 5
                        snapMode: Slider.SnapAlways
                        value: pane.qualityPercent
                        Accessible.name: "Quality"
                        onMoved: {
                            pane.setQualityFromSlider(slider.value);
                            slider.value = Qt.binding(() => pane.qualityPercent);
                        }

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
                            width: 14
                            height: 14
                            radius: 7
                            color: slider.pressed ? root.theme.raised : root.theme.text
                            border.color: root.theme.accent
                        }
                    }
                }

                Caption {
                    objectName: "modeHelp"
                    width: parent.width
                    text: pane.modeHelp
                }

                Column {
                    objectName: "compressionDetails"
                    width: parent.width
                    visible: pane.compresses
                    spacing: 10

                    SettingsRow {
                        width: parent.width
                        title: "Format"

                        Picker {
                            objectName: "codecPicker"
                            model: pane.codecLabels
                            currentIndex: pane.codec
                            Accessible.name: "Format"
                            onActivated: index => pane.codec = index
                        }
                    }
                    Caption {
                        objectName: "codecHelp"
                        width: parent.width
                        text: pane.codecHelp
                    }
                    ProductToggle {
                        objectName: "keepOriginalToggle"
                        width: parent.width
                        text: "Keep the original as well"
                        on: pane.keepsOriginal
                        onChangeRequested: value => pane.keepsOriginal = value
                    }
                    Caption {
                        objectName: "keepOriginalHelp"
                        width: parent.width
                        text: pane.keepOriginalHelp
                    }
                    SettingsRow {
                        objectName: "estimateRow"
                        width: parent.width
                        title: "Estimated size"

                        PlainLabel {
                            objectName: "estimatedSize"
                            text: pane.estimatedSize
                            color: root.theme.muted
                        }
                    }
                }
            }

            Section {
                objectName: "clipboardSection"
                header: "Clipboard"

                ProductToggle {
                    objectName: "clipboardToggle"
                    width: parent.width
                    text: "Copy clips to the clipboard automatically"
                    on: pane.copiesToClipboard
                    onChangeRequested: value => pane.copiesToClipboard = value
                }
                Caption {
                    objectName: "clipboardHelp"
                    width: parent.width
                    text: pane.clipboardHelp
                }
            }

            Section {
                objectName: "storageSection"
                header: "Storage"
                footer: "Deleted clips go to the Trash, never straight to nowhere."

                RadioGroup {
                    objectName: "retentionPicker"
                    title: "Delete clips"
                    labels: pane.retentionLabels
                    current: pane.retention
                    onPicked: index => pane.retention = index
                }
                Column {
                    objectName: "retentionDetails"
                    width: parent.width
                    visible: pane.retains
                    spacing: 10

                    ProductToggle {
                        objectName: "keepFavoritesToggle"
                        width: parent.width
                        text: "Always keep favorites"
                        on: pane.keepsFavorites
                        onChangeRequested: value => pane.keepsFavorites = value
                    }
                    ProductToggle {
                        objectName: "keepNamedToggle"
                        width: parent.width
                        text: "Always keep clips I've renamed"
                        on: pane.keepsNamed
                        onChangeRequested: value => pane.keepsNamed = value
                    }
                    SymbolLine {
                        objectName: "expiringLine"
                        width: parent.width
                        symbol: pane.expiringSymbol
                        text: pane.expiringText
                        tint: pane.expiringIsWarning ? root.orange : root.theme.muted
                    }
                }
            }
        }
    }
}
