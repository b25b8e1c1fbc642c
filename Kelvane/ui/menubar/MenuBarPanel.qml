import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The tray panel, 320 wide and as tall as its content (the tray item's
// sizer follows implicitHeight): the header, the capture content or the
// screen-capture prompt, the resource readout and the footer. Its view
// models hold every text, rule and action; this file only lays them out.
// Shown and hidden many times: the models follow the window's visibility.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell

    readonly property ProductTheme theme: look.theme
    // The system's dark-mode colours, which the palettes have no role for.
    readonly property color orange: "#FF9F0A"
    readonly property color green: "#30D158"
    readonly property color red: "#FF453A"
    readonly property int captionSize: 11
    readonly property int caption2Size: 10

    implicitWidth: 320
    implicitHeight: body.implicitHeight

    // An open drop-down takes Escape first and closes.
    Shortcut {
        sequence: "Escape"
        onActivated: panel.dismiss(root.Window.window)
    }

    MenuBarPanelModel {
        id: panel

        objectName: "panelModel"
        appModel: root.appModel
        shell: root.shell
        isShown: root.Window.visibility !== Window.Hidden
    }

    PanelProfilesModel {
        id: profiles

        objectName: "profilesModel"
        appModel: root.appModel
        shell: root.shell
    }

    PanelFooterModel {
        id: footer

        objectName: "footerModel"
        appModel: root.appModel
        shell: root.shell
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: root.theme.line
    }

    // The recording dot: red and pulsing while capture runs. The pulse's
    // phase comes from the clock, so every indicator on screen beats
    // together; it is redrawn at most 30 times a second and only while running.
    component StatusIndicator: Item {
        id: indicator

        property bool isActive: false
        property real period: 1.8
        property real phase: 0

        implicitWidth: 20
        implicitHeight: 20
        Accessible.ignored: true

        function tick() {
            const seconds = Date.now() / 1000;
            indicator.phase = (seconds % indicator.period) / indicator.period;
        }

        Rectangle {
            objectName: "statusDot"
            anchors.centerIn: parent
            width: 9
            height: 9
            radius: 4.5
            color: indicator.isActive ? root.red : Qt.rgba(root.theme.muted.r, root.theme.muted.g, root.theme.muted.b, 0.4)
        }

        Rectangle {
            objectName: "statusPulse"
            anchors.centerIn: parent
            visible: indicator.isActive
            width: 9
            height: 9
            radius: 4.5
            color: "transparent"
            border.color: root.red
            border.width: 1.5
            scale: 1 + 1.3 * indicator.phase
            opacity: 0.55 * (1 - indicator.phase) * (1 - indicator.phase)
        }

        Timer {
            interval: 33
            repeat: true
            running: indicator.isActive && indicator.visible && root.Window.visibility !== Window.Hidden
            triggeredOnStart: true
            onTriggered: indicator.tick()
        }
    }

    // How full the replay buffer is: the seconds held against the length,
    // over a bar that never draws narrower than 4 px.
    component BufferGauge: Column {
        id: gauge

        property real progress: 0
        property string text: ""

        spacing: 5
        Accessible.role: Accessible.ProgressBar
        Accessible.name: panel.gaugeAccessibleName

        Item {
            width: gauge.width
            height: Math.max(gaugeTitle.implicitHeight, gaugeFigure.implicitHeight)

            PlainLabel {
                id: gaugeTitle

                text: "Replay buffer"
                color: root.theme.muted
                font.pixelSize: root.captionSize
            }

            PlainLabel {
                id: gaugeFigure

                objectName: "gaugeText"
                anchors.right: parent.right
                text: gauge.text
                color: root.theme.muted
                font.pixelSize: root.captionSize
            }
        }

        Item {
            id: track

            objectName: "gaugeTrack"
            width: gauge.width
            height: 5

            Rectangle {
                anchors.fill: parent
                radius: 2.5
                color: root.theme.field
            }

            Rectangle {
                objectName: "gaugeFill"
                height: parent.height
                radius: 2.5
                width: Math.max(gauge.progress * track.width, 4)
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop {
                        position: 0
                        color: root.theme.accentDeep
                    }
                    GradientStop {
                        position: 1
                        color: root.theme.accent
                    }
                }

                Behavior on width {
                    NumberAnimation {
                        duration: 400
                        easing.type: Easing.OutCubic
                    }
                }
            }
        }
    }

    // The model's last status message, until the model clears it. As tall
    // as its longest message (two lines of its own text) whatever it says,
    // so a message that comes, goes or wraps moves nothing around it.
    component StatusBanner: Rectangle {
        id: banner

        property string text: ""
        property bool isFailure: false
        property string symbol: ""

        implicitHeight: Math.max(bannerSymbol.size, twoLines.implicitHeight) + 12
        radius: 6
        color: Qt.rgba(root.theme.field.r, root.theme.field.g, root.theme.field.b, 0.5)

        // Two lines set as the message is: the room it may take.
        PlainLabel {
            id: twoLines

            visible: false
            text: "X\nX"
            font: bannerText.font
        }

        RowLayout {
            x: 8
            width: banner.width - 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            ProductSymbol {
                id: bannerSymbol

                objectName: "bannerSymbol"
                name: banner.symbol
                size: 14
                color: banner.isFailure ? root.orange : root.green
            }

            PlainLabel {
                id: bannerText

                objectName: "bannerText"
                Layout.fillWidth: true
                text: banner.text
                font.pixelSize: root.captionSize
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }

    // A row of the footer: symbol, title, and a shortcut text that is only shown.
    component PanelMenuItem: AbstractButton {
        id: item

        property string symbol: ""
        property string shortcut: ""

        implicitWidth: itemRow.implicitWidth + leftPadding + rightPadding
        implicitHeight: itemRow.implicitHeight + topPadding + bottomPadding
        leftPadding: 8
        rightPadding: 8
        topPadding: 5
        bottomPadding: 5
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        opacity: item.enabled ? 1 : 0.4
        Accessible.name: item.text

        contentItem: RowLayout {
            id: itemRow

            spacing: 8

            ProductSymbol {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: item.symbol
                size: 14
                color: root.theme.muted
            }

            PlainLabel {
                Layout.fillWidth: true
                text: item.text
                elide: Text.ElideRight
            }

            PlainLabel {
                objectName: "shortcutText"
                visible: item.shortcut.length > 0
                text: item.shortcut
                color: root.theme.dim
                font.pixelSize: root.captionSize
            }
        }

        background: Rectangle {
            objectName: "rowHighlight"
            radius: 5
            color: item.hovered && item.enabled ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.15) : "transparent"
        }
    }

    // A button of the panel's own: a symbol and a title on the field colour.
    component PanelButton: Button {
        id: button

        property string symbol: ""
        property string toolTip: ""
        // The tool tip says why the button is off, so it shows then too.
        property bool explainsWhenDisabled: false

        implicitHeight: 28
        leftPadding: 8
        rightPadding: 8
        focusPolicy: Qt.NoFocus
        opacity: button.enabled ? (button.down ? 0.72 : 1) : 0.4
        font.family: root.theme.fontFamily
        font.pixelSize: 12

        contentItem: Item {
            implicitWidth: buttonRow.implicitWidth
            implicitHeight: buttonRow.implicitHeight

            Row {
                id: buttonRow

                anchors.centerIn: parent
                spacing: 6

                ProductSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: button.symbol.length > 0
                    name: button.symbol
                    size: 13
                }

                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    font: button.font
                }
            }
        }

        background: Rectangle {
            radius: 5
            color: root.theme.field
            border.color: root.theme.lineStrong
            border.width: 1
        }

        // Unlike `hovered`, also while the button is disabled.
        HoverHandler {
            id: buttonHover
        }

        PlainToolTip {
            objectName: button.objectName + "ToolTip"
            visible: buttonHover.hovered && (button.enabled || button.explainsWhenDisabled) && button.toolTip.length > 0
            text: button.toolTip
        }
    }

    ProductAppearance {
        id: look

        anchors.fill: parent
        appModel: root.appModel

        Column {
            id: body

            width: 320
            spacing: 0

            // Workspace mode only.
            Item {
                width: body.width
                height: workspaceButton.height + 10
                visible: panel.showsWorkspaceButton

                ProductButton {
                    id: workspaceButton

                    objectName: "openWorkspaceButton"
                    y: 10
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Open Ombrix"
                    onClicked: panel.openWindow("workspace")
                }
            }

            // Header.
            Item {
                objectName: "panelHeader"
                width: body.width
                height: headerRow.implicitHeight + 24

                RowLayout {
                    id: headerRow

                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 10

                    StatusIndicator {
                        objectName: "statusIndicator"
                        isActive: panel.isRunning
                        period: 1.8
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1

                        PlainLabel {
                            text: "Ombrix"
                            font.weight: Font.DemiBold
                        }

                        PlainLabel {
                            id: statusLine

                            objectName: "statusLine"
                            Layout.fillWidth: true
                            text: root.appModel.statusText
                            color: root.theme.muted
                            font.pixelSize: root.captionSize
                            // One line whatever the status says, so the rows
                            // below stay put; the whole of it in the tip.
                            maximumLineCount: 1
                            elide: Text.ElideRight

                            HoverHandler {
                                id: statusHover
                            }

                            PlainToolTip {
                                objectName: "statusToolTip"
                                visible: statusHover.hovered && root.appModel.statusText.length > 0
                                text: root.appModel.statusText
                            }

                            Behavior on text {
                                SequentialAnimation {
                                    NumberAnimation {
                                        target: statusLine
                                        property: "opacity"
                                        to: 0
                                        duration: 90
                                    }
                                    PropertyAction {}
                                    NumberAnimation {
                                        target: statusLine
                                        property: "opacity"
                                        to: 1
                                        duration: 90
                                    }
                                }
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        spacing: 1

                        AbstractButton {
                            id: profileButton

                            objectName: "profileMenuButton"
                            Layout.alignment: Qt.AlignRight
                            implicitWidth: profileRow.implicitWidth
                            implicitHeight: profileRow.implicitHeight
                            hoverEnabled: true
                            focusPolicy: Qt.NoFocus
                            Accessible.name: profiles.activeProfileName
                            onClicked: profileMenu.popup(profileButton, 0, profileButton.height + 2)

                            contentItem: Row {
                                id: profileRow

                                spacing: 4

                                ProductSymbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "slider.horizontal.3"
                                    size: 12
                                    color: root.theme.muted
                                }

                                PlainLabel {
                                    objectName: "profileMenuLabel"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, 110)
                                    text: profiles.activeProfileName
                                    font.pixelSize: root.captionSize
                                    color: profileButton.hovered ? root.theme.text : root.theme.muted
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                }
                            }

                            PlainToolTip {
                                visible: profileButton.hovered && !profileMenu.visible
                                text: "Switch capture profile"
                            }
                        }

                        PlainLabel {
                            id: gameLine

                            objectName: "detectedGame"
                            Layout.alignment: Qt.AlignRight
                            Layout.maximumWidth: 110
                            Layout.preferredWidth: Math.min(implicitWidth, 110)
                            visible: panel.hasDetectedGame
                            text: panel.detectedGameName
                            color: root.theme.muted
                            font.pixelSize: root.caption2Size
                            horizontalAlignment: Text.AlignRight
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            Accessible.name: panel.detectedGameToolTip

                            HoverHandler {
                                id: gameHover
                            }

                            PlainToolTip {
                                visible: gameHover.hovered
                                text: panel.detectedGameToolTip
                            }
                        }
                    }
                }

                Menu {
                    id: profileMenu

                    objectName: "profileMenu"
                    // As wide as its longest fixed entry: the style's 200 cut it.
                    width: Math.max(200, saveProfileEntry.implicitWidth + leftPadding + rightPadding)
                    margins: 6
                    font.family: root.theme.fontFamily
                    font.pixelSize: 12

                    Instantiator {
                        model: profiles.profiles

                        delegate: MenuItem {
                            id: entry

                            required property string profileID
                            required property string name
                            required property bool isChecked

                            objectName: "profileEntry"
                            text: entry.name
                            font: profileMenu.font
                            onTriggered: profiles.applyProfile(entry.profileID)

                            contentItem: Row {
                                spacing: 6
                                leftPadding: 2

                                ProductSymbol {
                                    objectName: "profileCheckmark"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: entry.isChecked
                                    name: "checkmark"
                                    size: 12
                                    color: root.theme.accent
                                }

                                PlainLabel {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, 240)
                                    text: entry.name
                                    font: entry.font
                                    elide: Text.ElideRight
                                }
                            }
                        }

                        onObjectAdded: (index, object) => profileMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => profileMenu.removeItem(object)
                    }

                    MenuSeparator {}

                    MenuItem {
                        id: saveProfileEntry

                        objectName: "saveProfileEntry"
                        text: "Save Current Settings as Profile…"
                        font: profileMenu.font
                        onTriggered: profiles.beginNamingProfile(root)
                    }

                    MenuItem {
                        objectName: "manageProfilesEntry"
                        text: "Manage Profiles…"
                        font: profileMenu.font
                        onTriggered: profiles.manageProfiles()
                    }
                }
            }

            Divider {}

            // Capture content, or the prompt while screen capture is not allowed.
            Item {
                width: body.width
                height: (panel.isAuthorized ? mainContent.implicitHeight : prompt.implicitHeight) + 28

                Column {
                    id: mainContent

                    objectName: "mainContent"
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 12
                    visible: panel.isAuthorized

                    BufferGauge {
                        objectName: "bufferGauge"
                        width: mainContent.width
                        visible: panel.isRunning
                        progress: panel.gaugeProgress
                        text: panel.gaugeText
                    }

                    RowLayout {
                        objectName: "targetLine"
                        width: mainContent.width
                        visible: panel.isRunning
                        spacing: 5

                        ProductSymbol {
                            objectName: "targetSymbol"
                            name: panel.targetSymbol
                            size: 12
                            color: root.theme.muted
                        }

                        PlainLabel {
                            Layout.fillWidth: true
                            text: root.appModel.captureTargetText
                            color: root.theme.muted
                            font.pixelSize: root.caption2Size
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                    }

                    RowLayout {
                        id: audioWarning

                        objectName: "missingAudioWarning"
                        width: mainContent.width
                        visible: panel.isRunning && root.appModel.isMissingAudio
                        spacing: 5

                        ProductSymbol {
                            Layout.alignment: Qt.AlignTop
                            name: "speaker.slash.fill"
                            size: 12
                            color: root.orange
                        }

                        PlainLabel {
                            Layout.fillWidth: true
                            text: "No system audio yet — clips will be silent"
                            color: root.orange
                            font.pixelSize: root.caption2Size
                            wrapMode: Text.Wrap
                            maximumLineCount: 2

                            HoverHandler {
                                id: audioHover
                            }

                            PlainToolTip {
                                visible: audioHover.hovered
                                text: "Play some sound in the game. If this stays, check that system audio is enabled in Settings > Recording."
                            }
                        }
                    }

                    // Replay-length chips.
                    Column {
                        width: mainContent.width
                        spacing: 4

                        Item {
                            width: parent.width
                            height: Math.max(chipsHeading.implicitHeight, durationText.implicitHeight)

                            PlainLabel {
                                id: chipsHeading

                                anchors.verticalCenter: parent.verticalCenter
                                text: "Replay length"
                                color: root.theme.muted
                                font.pixelSize: root.captionSize
                                font.weight: Font.DemiBold
                            }

                            PlainLabel {
                                id: durationText

                                objectName: "durationLabel"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: profiles.durationLabel.length > 0
                                text: profiles.durationLabel
                                color: root.theme.muted
                                font.pixelSize: root.caption2Size
                            }
                        }

                        Row {
                            id: chipRow

                            width: parent.width
                            spacing: 3

                            Repeater {
                                model: profiles.chips

                                delegate: AbstractButton {
                                    id: chip

                                    required property int seconds
                                    required property string title
                                    required property string help
                                    required property bool selected

                                    objectName: "chip" + chip.seconds
                                    width: (chipRow.width - 5 * chipRow.spacing) / 6
                                    implicitHeight: chipLabel.implicitHeight + 8
                                    hoverEnabled: true
                                    focusPolicy: Qt.NoFocus
                                    text: chip.title
                                    Accessible.name: chip.help
                                    Accessible.checkable: true
                                    Accessible.checked: chip.selected
                                    onClicked: profiles.chooseDuration(chip.seconds)

                                    contentItem: PlainLabel {
                                        id: chipLabel

                                        text: chip.title
                                        font.pixelSize: root.caption2Size
                                        color: chip.selected ? root.theme.text : root.theme.muted
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                    }

                                    background: Rectangle {
                                        objectName: "chipFill"
                                        radius: 4
                                        color: chip.selected ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.35)
                                                             : chip.hovered ? root.theme.raised : root.theme.field
                                        border.width: 1
                                        border.color: chip.selected ? root.theme.accent : root.theme.line
                                    }

                                    PlainToolTip {
                                        visible: chip.hovered
                                        text: chip.help
                                    }
                                }
                            }
                        }
                    }

                    // Save.
                    ProductButton {
                        id: saveButton

                        objectName: "saveButton"
                        width: mainContent.width
                        kind: ProductButton.Primary
                        text: panel.saveTitle
                        enabled: panel.canSave
                        onClicked: panel.save()

                        contentItem: RowLayout {
                            spacing: 8

                            ProductSymbol {
                                name: "square.and.arrow.down.fill"
                                size: 15
                                color: root.theme.background
                            }

                            PlainLabel {
                                Layout.fillWidth: true
                                text: saveButton.text
                                font: saveButton.font
                                color: root.theme.background
                                elide: Text.ElideRight
                            }

                            PlainLabel {
                                objectName: "saveShortcut"
                                visible: panel.saveShortcut.length > 0
                                text: panel.saveShortcut
                                font.pixelSize: root.captionSize
                                color: Qt.rgba(root.theme.background.r, root.theme.background.g, root.theme.background.b, 0.7)
                            }
                        }

                        // Shown on a disabled button too: it says why.
                        HoverHandler {
                            id: saveHover
                        }

                        PlainToolTip {
                            objectName: "saveButtonToolTip"
                            visible: saveHover.hovered
                            text: panel.saveToolTip
                        }
                    }

                    // Quick saves.
                    RowLayout {
                        objectName: "quickSaveRow"
                        width: mainContent.width
                        visible: panel.isRunning
                        spacing: 3

                        PlainLabel {
                            text: "Save last"
                            color: root.theme.muted
                            font.pixelSize: root.caption2Size
                        }

                        Repeater {
                            model: panel.quickSaves

                            delegate: PanelButton {
                                id: quick

                                required property string title
                                required property real seconds
                                required property bool isEnabled
                                required toolTip

                                objectName: "quickSave" + quick.seconds
                                Layout.fillWidth: true
                                implicitHeight: 22
                                text: quick.title
                                enabled: quick.isEnabled
                                explainsWhenDisabled: true
                                font.pixelSize: root.caption2Size
                                onClicked: panel.quickSave(quick.seconds)
                            }
                        }
                    }

                    // Pause and, under the manual policy, start or stop.
                    RowLayout {
                        width: mainContent.width
                        spacing: 6

                        PanelButton {
                            objectName: "pauseButton"
                            Layout.fillWidth: true
                            text: panel.pauseTitle
                            symbol: panel.pauseSymbol
                            toolTip: panel.pauseToolTip
                            enabled: panel.canPause
                            onClicked: panel.togglePause()
                        }

                        PanelButton {
                            objectName: "startStopButton"
                            Layout.fillWidth: true
                            visible: panel.showsStartStop
                            text: panel.startStopTitle
                            symbol: panel.startStopSymbol
                            enabled: panel.canPause
                            onClicked: panel.toggleBuffer()
                        }
                    }

                    // The banner's room is kept while no message shows, so a
                    // message that comes or goes moves none of the rows below
                    // under the pointer.
                    Item {
                        objectName: "statusSlot"
                        width: mainContent.width
                        implicitHeight: statusBanner.implicitHeight

                        StatusBanner {
                            id: statusBanner

                            objectName: "statusBanner"
                            width: parent.width
                            height: parent.height
                            visible: panel.hasMessage
                            text: panel.messageText
                            isFailure: panel.messageIsFailure
                            symbol: panel.messageSymbol
                        }
                    }

                    // Recent clips.
                    Column {
                        objectName: "recentClips"
                        width: mainContent.width
                        visible: panel.recentClips.count > 0
                        spacing: 6

                        Item {
                            width: parent.width
                            height: Math.max(recentHeading.implicitHeight, showAll.implicitHeight)

                            PlainLabel {
                                id: recentHeading

                                anchors.verticalCenter: parent.verticalCenter
                                text: "Recent"
                                color: root.theme.muted
                                font.pixelSize: root.captionSize
                                font.weight: Font.DemiBold
                            }

                            AbstractButton {
                                id: showAll

                                objectName: "showAllButton"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                implicitWidth: showAllLabel.implicitWidth
                                implicitHeight: showAllLabel.implicitHeight
                                hoverEnabled: true
                                focusPolicy: Qt.NoFocus
                                text: "Show All"
                                onClicked: panel.openWindow("clips")

                                contentItem: PlainLabel {
                                    id: showAllLabel

                                    text: showAll.text
                                    color: root.theme.accent
                                    font.pixelSize: root.captionSize
                                    font.underline: showAll.hovered
                                }
                            }
                        }

                        Column {
                            width: parent.width
                            spacing: 2

                            Repeater {
                                model: panel.recentClips

                                delegate: ClipRow {
                                    objectName: "recentClipRow"
                                    width: parent ? parent.width : 0
                                    appModel: root.appModel
                                    shell: root.shell
                                    onFileNotice: text => panel.showFileNotice(text)
                                }
                            }
                        }
                    }
                }

                PermissionsPrompt {
                    id: prompt

                    objectName: "permissionsPrompt"
                    x: 14
                    y: 14
                    width: parent.width - 28
                    visible: !panel.isAuthorized
                    appModel: root.appModel
                }
            }

            Divider {}

            ResourceReadout {
                objectName: "resourceReadout"
                width: body.width
                appModel: root.appModel
            }

            Divider {}

            // Footer.
            Item {
                width: body.width
                height: footerColumn.implicitHeight + 12

                Column {
                    id: footerColumn

                    objectName: "footer"
                    x: 6
                    y: 6
                    width: parent.width - 12
                    spacing: 0

                    Repeater {
                        model: footer.rows

                        delegate: Item {
                            id: footerRow

                            required property string action
                            required property bool isDivider
                            required property string title
                            required property string symbol
                            required property string shortcut
                            required property bool isEnabled
                            required property string keys

                            width: footerColumn.width
                            height: footerRow.isDivider ? 9 : menuItem.implicitHeight

                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                height: 1
                                visible: footerRow.isDivider
                                color: root.theme.line
                            }

                            PanelMenuItem {
                                id: menuItem

                                objectName: "footerRow_" + footerRow.action
                                width: parent.width
                                visible: !footerRow.isDivider
                                text: footerRow.title
                                symbol: footerRow.symbol
                                shortcut: footerRow.shortcut
                                enabled: footerRow.isEnabled
                                onClicked: footer.activate(footerRow.action)
                            }

                            // The keys the row shows, while the panel has the focus.
                            Shortcut {
                                sequence: footerRow.keys
                                enabled: footerRow.keys.length > 0 && footerRow.isEnabled
                                onActivated: footer.activate(footerRow.action)
                            }
                        }
                    }
                }
            }
        }
    }
}
