import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The Appearance pane: the palette grid, the custom colours, the logo and
// density choices and the desktop shortcut's row. It only shows what its
// AppearancePaneModel holds and hands every action to it; the window's
// ProductAppearance above gives the colours and the density.
ScrollView {
    id: root

    property AppModel appModel
    // The colour wells' dialogs go through its dialog service; none: the
    // wells open nothing.
    property ShellContext shell
    // Shown inside the game overlay.
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    contentWidth: availableWidth
    contentHeight: page.height + 40
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    Component.onCompleted: {
        if (root.visible)
            pane.appear();
    }
    onVisibleChanged: {
        if (root.visible)
            pane.appear();
        else
            pane.disappear();
    }
    Component.onDestruction: {
        if (root.visible)
            pane.disappear();
    }

    AppearancePaneModel {
        id: pane

        appModel: root.appModel
    }

    // Qt's colour dialog in a window of its own; `picked` gets the colour
    // chosen (an invalid one when cancelled, which the pane ignores).
    function chooseColor(title, shown, source, picked) {
        const request = root.shell.dialogs.chooseColor(title, shown, source);
        request.finished.connect(() => picked(request.selectedColor));
    }

    // A line in the caption size, wrapping across the width it is given.
    component Caption: PlainLabel {
        font.pixelSize: 10
        wrapMode: Text.Wrap
    }

    // One palette of the grid: its five swatches over its name and a mark
    // that shows whether it is in use.
    component PaletteTile: AbstractButton {
        id: tile

        required property string name
        required property var swatches
        required property bool selected
        required property string accessibleName

        padding: 10
        hoverEnabled: false
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: tile.accessibleName
        Accessible.selectable: true
        Accessible.selected: tile.selected

        contentItem: Column {
            spacing: 10

            Row {
                id: strip

                objectName: "swatches"
                width: parent.width

                Repeater {
                    model: tile.swatches

                    Rectangle {
                        required property color modelData

                        width: strip.width / 5
                        height: 20
                        color: modelData
                    }
                }
            }

            Item {
                width: parent.width
                height: Math.max(tileName.implicitHeight, mark.height)

                PlainLabel {
                    id: tileName

                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - mark.width - 18)
                    text: tile.name
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }

                ProductSymbol {
                    id: mark

                    objectName: "tileMark"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: 14
                    name: tile.selected ? "checkmark.circle.fill" : "circle"
                    color: tile.selected ? ProductStyle.theme.accent : ProductStyle.theme.dim
                }
            }
        }

        background: Item {
            Rectangle {
                objectName: "tileFill"
                anchors.fill: parent
                color: tile.selected ? ProductStyle.theme.raised : ProductStyle.theme.field
            }
            Rectangle {
                anchors.fill: parent
                radius: 3
                color: "transparent"
                border.width: 1
                border.color: tile.selected ? ProductStyle.theme.accent : ProductStyle.theme.line
            }
        }
    }

    // A menu of choices, framed like the text fields.
    component Picker: ComboBox {
        id: picker

        implicitWidth: 170
        font.family: ProductStyle.theme.fontFamily
        font.pixelSize: 13
        // The arrows take this colour.
        palette.dark: ProductStyle.theme.muted

        background: Rectangle {
            implicitWidth: 140
            implicitHeight: 36
            radius: 3
            color: picker.down ? ProductStyle.theme.raised : ProductStyle.theme.field
            border.width: picker.visualFocus ? 2 : 1
            border.color: picker.visualFocus ? ProductStyle.theme.accent : ProductStyle.theme.lineStrong
        }

        // The menu's rows in the product's font and colours (a popup takes
        // the window's, not the picker's).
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
                color: choice.highlighted || choice.down ? ProductStyle.theme.accentDeep : "transparent"
            }
        }

        popup.background: Rectangle {
            radius: 3
            color: ProductStyle.theme.raised
            border.width: 1
            border.color: ProductStyle.theme.lineStrong
        }
    }

    // A colour's title, its hexadecimal field and its well.
    component ColorRow: Row {
        id: row

        required property string title
        required property string draft
        // The draft is a colour that would be stored; else the field says so.
        required property bool isColor
        required property color wellColor
        property bool canChoose: true

        signal edited(string text)
        // The well was clicked: the host asks for a colour.
        signal chooseColor

        spacing: 12

        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            width: 126
            text: row.title
            font.pixelSize: 12
            elide: Text.ElideRight
        }

        TextField {
            id: field

            objectName: "hexField"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(180, row.width - 126 - well.width - 2 * row.spacing))
            padding: 10
            rightPadding: row.isColor ? 10 : 30
            text: row.draft
            placeholderText: "#RRGGBB"
            font.family: ProductStyle.theme.fontFamily
            font.pixelSize: 12
            color: ProductStyle.theme.text
            placeholderTextColor: ProductStyle.theme.dim
            selectByMouse: true
            Accessible.name: row.title + " HEX"
            Accessible.description: row.isColor ? "" : "Not a color"
            onTextEdited: row.edited(text)

            background: Rectangle {
                objectName: "hexFieldFrame"
                radius: 3
                color: ProductStyle.theme.field
                border.width: 1
                border.color: row.isColor ? ProductStyle.theme.lineStrong : ProductStyle.theme.detail
            }

            ProductSymbol {
                objectName: "notAColorMark"
                anchors.right: parent.right
                anchors.rightMargin: 9
                anchors.verticalCenter: parent.verticalCenter
                visible: !row.isColor
                name: "exclamationmark.circle"
                size: 13
                color: ProductStyle.theme.detail
            }
        }

        AbstractButton {
            id: well

            objectName: "colorWell"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 44
            implicitHeight: 24
            enabled: row.canChoose
            Accessible.role: Accessible.Button
            Accessible.name: "Choose " + row.title.toLowerCase()
            onClicked: row.chooseColor()

            background: Rectangle {
                radius: 3
                color: ProductStyle.theme.field
                border.width: 1
                border.color: ProductStyle.theme.lineStrong

                Rectangle {
                    objectName: "wellColor"
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 2
                    color: row.wellColor
                }
            }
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

                PlainLabel {
                    objectName: "paneTitle"
                    width: parent.width
                    text: "Appearance"
                    font.pixelSize: 22
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
                Caption {
                    width: parent.width
                    text: "Choose a palette or create your own."
                    color: root.theme.muted
                }
            }

            ProductCard {
                objectName: "paletteCard"
                width: parent.width

                Column {
                    spacing: 16

                    ProductEyebrow {
                        width: parent.width
                        text: "Color palette"
                    }

                    // Adaptive columns: as many of at least 150 as fit, 12 apart.
                    Grid {
                        id: grid

                        objectName: "paletteGrid"
                        readonly property real tileWidth: (width - (columns - 1) * columnSpacing) / columns

                        width: parent.width
                        columns: Math.max(1, Math.floor((width + columnSpacing) / (150 + columnSpacing)))
                        columnSpacing: 12
                        rowSpacing: 12

                        // By count: the tiles stay (and keep the focus) while
                        // what they show follows the store.
                        Repeater {
                            model: pane.palettes.length

                            PaletteTile {
                                required property int index
                                readonly property var entry: pane.palettes[index]

                                objectName: "paletteTile"
                                width: grid.tileWidth
                                name: entry.name
                                swatches: entry.swatches
                                selected: entry.selected
                                accessibleName: entry.accessibleName
                                onClicked: pane.selectPalette(entry.name)
                            }
                        }
                    }
                }
            }

            ProductCard {
                objectName: "customCard"
                width: parent.width

                Column {
                    spacing: 16

                    ProductEyebrow {
                        width: parent.width
                        text: "Custom colors"
                    }
                    Caption {
                        width: parent.width
                        text: "Main sets the dark surfaces. Contrast highlights controls."
                        color: root.theme.muted
                    }
                    ColorRow {
                        id: mainRow

                        objectName: "mainRow"
                        width: parent.width
                        title: "Main color"
                        draft: pane.mainDraft
                        isColor: pane.mainDraftIsColor
                        wellColor: pane.mainWellColor
                        canChoose: root.shell !== null
                        onEdited: text => pane.mainDraft = text
                        onChooseColor: root.chooseColor(mainRow.title, mainRow.wellColor, mainRow, color => pane.pickMainColor(color))
                    }
                    ColorRow {
                        id: contrastRow

                        objectName: "contrastRow"
                        width: parent.width
                        title: "Contrast color"
                        draft: pane.contrastDraft
                        isColor: pane.contrastDraftIsColor
                        wellColor: pane.contrastWellColor
                        canChoose: root.shell !== null
                        onEdited: text => pane.contrastDraft = text
                        onChooseColor: root.chooseColor(contrastRow.title, contrastRow.wellColor, contrastRow, color => pane.pickContrastColor(color))
                    }
                    Row {
                        objectName: "customNote"
                        width: parent.width
                        spacing: 6
                        visible: pane.noteText.length > 0

                        ProductSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !pane.validDrafts
                            name: "exclamationmark.circle"
                            size: 12
                            color: root.theme.detail
                        }
                        Caption {
                            objectName: "customNoteText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - (pane.validDrafts ? 0 : 18)
                            text: pane.noteText
                            color: pane.validDrafts ? root.theme.muted : root.theme.detail
                        }
                    }
                    Row {
                        spacing: 8

                        ProductButton {
                            objectName: "useCustomButton"
                            kind: ProductButton.Primary
                            text: "Use custom theme"
                            enabled: pane.validDrafts
                            onClicked: pane.applyCustomDrafts()
                        }
                        ProductButton {
                            objectName: "resetButton"
                            kind: ProductButton.Secondary
                            text: "Reset custom colors"
                            onClicked: pane.resetCustomColors()
                        }
                    }
                }
            }

            ProductCard {
                objectName: "brandingCard"
                width: parent.width

                Column {
                    spacing: 18

                    ProductEyebrow {
                        width: parent.width
                        text: "Branding & spacing"
                    }
                    Row {
                        spacing: 24

                        KelvaneBrandMark {
                            objectName: "brandMark"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 80
                            height: 80
                            logoBase: pane.logoBase
                            detail: pane.logoDetail
                            treatment: pane.logoTreatmentOptions[pane.logoTreatment]
                        }

                        Column {
                            id: pickers

                            readonly property real labelWidth: Math.max(logoLabel.implicitWidth, densityLabel.implicitWidth)

                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 16

                            Row {
                                spacing: 10

                                PlainLabel {
                                    id: logoLabel

                                    anchors.verticalCenter: parent.verticalCenter
                                    width: pickers.labelWidth
                                    text: "Logo"
                                }
                                Picker {
                                    objectName: "logoPicker"
                                    model: pane.logoTreatmentOptions
                                    currentIndex: pane.logoTreatment
                                    Accessible.name: "Logo"
                                    onActivated: index => pane.logoTreatment = index
                                }
                            }
                            Row {
                                spacing: 10

                                PlainLabel {
                                    id: densityLabel

                                    anchors.verticalCenter: parent.verticalCenter
                                    width: pickers.labelWidth
                                    text: "Density"
                                }
                                Picker {
                                    objectName: "densityPicker"
                                    model: pane.densityOptions
                                    currentIndex: pane.density
                                    Accessible.name: "Density"
                                    onActivated: index => pane.density = index
                                }
                            }
                        }
                    }
                }
            }

            ProductCard {
                objectName: "iconsCard"
                width: parent.width

                Column {
                    spacing: 14

                    ProductEyebrow {
                        width: parent.width
                        text: "App icons"
                    }
                    Caption {
                        width: parent.width
                        text: pane.iconsNote
                        color: root.theme.muted
                    }
                    Row {
                        spacing: 8

                        ProductButton {
                            objectName: "shortcutButton"
                            kind: ProductButton.Secondary
                            text: pane.shortcutButtonTitle
                            onClicked: pane.chooseDesktopFolder()
                        }
                        ProductButton {
                            objectName: "stopSyncingButton"
                            kind: ProductButton.Secondary
                            text: "Stop syncing"
                            visible: pane.hasShortcutLink
                            onClicked: pane.stopSyncing()
                        }
                    }
                    Caption {
                        objectName: "shortcutMessage"
                        width: parent.width
                        text: pane.shortcutMessage
                        color: root.theme.muted
                    }
                }
            }

            Caption {
                width: parent.width
                text: "Changes save automatically and apply across your workspace."
                color: root.theme.dim
            }
        }
    }
}
