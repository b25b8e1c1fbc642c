import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtMultimedia
import Ombrix.Views

// The quick editor for one clip: video, trim timeline and controls, export
// status, bookmark strip and transport on the left, the bookmarks on the
// right. Everything it shows and does is the session's; this only binds.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    required property url clipUrl
    property bool embedded: false
    property bool isGameOverlay: false
    property bool overlayPresentationActive: true

    readonly property ClipEditorSession session: editorSession
    readonly property var playback: editorSession.playback
    readonly property ProductTheme theme: ProductStyle.theme
    readonly property string title: editorSession.title

    implicitWidth: editorSession.minimumWidth
    implicitHeight: editorSession.minimumHeight

    ClipEditorSession {
        id: editorSession

        appModel: root.appModel
        shell: root.shell
        clipUrl: root.clipUrl
        embedded: root.embedded
        isGameOverlay: root.isGameOverlay
        overlayPresentationActive: root.overlayPresentationActive
    }

    // Shown: load (the overlay keeps what it has). Hidden or gone: the
    // session pauses or closes.
    Component.onCompleted: if (visible) editorSession.start()
    Component.onDestruction: editorSession.disappear()
    onVisibleChanged: visible ? editorSession.start() : editorSession.disappear()

    // A borderless button: an optional symbol and a caption title.
    component EditorButton: AbstractButton {
        id: button

        property string symbol
        property string help
        property int symbolSize: 13

        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        opacity: !enabled ? 0.4 : down ? 0.6 : 1
        implicitHeight: 22
        implicitWidth: buttonRow.implicitWidth + 4
        Accessible.name: button.text.length > 0 ? button.text : button.help

        contentItem: Item {
            Row {
                id: buttonRow

                anchors.centerIn: parent
                spacing: 4

                ProductSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: button.symbol.length > 0
                    name: button.symbol
                    size: button.symbolSize
                    width: button.symbolSize
                    height: button.symbolSize
                    color: root.theme.text
                }

                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: button.text.length > 0
                    text: button.text
                    font.pixelSize: 11
                }
            }
        }

        background: Item {}

        PlainToolTip {
            visible: button.hovered && button.help.length > 0
            delay: 600
            text: button.help
        }
    }

    Rectangle {
        anchors.fill: parent
        color: root.theme.background
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        // The player pane.
        FocusScope {
            id: playerPane

            objectName: "playerPane"
            SplitView.minimumWidth: 480
            SplitView.fillWidth: true
            focus: editorSession.isPlayerFocused
            onActiveFocusChanged: editorSession.isPlayerFocused = activeFocus
            Connections {
                target: editorSession
                function onIsPlayerFocusedChanged() {
                    if (editorSession.isPlayerFocused)
                        playerPane.forceActiveFocus();
                }
            }
            Keys.onPressed: event => {
                event.accepted = editorSession.handleKey(event.key);
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // The video surface.
                Rectangle {
                    id: videoSurface

                    objectName: "videoSurface"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    color: "black"

                    VideoOutput {
                        id: videoOutput

                        objectName: "videoOutput"
                        anchors.fill: parent
                        visible: !root.playback.loadFailed
                        fillMode: VideoOutput.PreserveAspectFit
                        Component.onCompleted: editorSession.attachVideoSink(videoOutput.videoSink)
                    }

                    Rectangle {
                        objectName: "playBadge"
                        anchors.centerIn: parent
                        width: 80
                        height: 80
                        radius: 40
                        color: Qt.rgba(0, 0, 0, 0.35)
                        visible: opacity > 0 && !root.playback.loadFailed
                        opacity: root.playback.isPlaying ? 0 : 1

                        Behavior on opacity {
                            NumberAnimation {
                                duration: 150
                                easing.type: Easing.OutQuad
                            }
                        }

                        ProductSymbol {
                            anchors.centerIn: parent
                            name: "play.fill"
                            size: 32
                            width: 32
                            height: 32
                            color: Qt.rgba(1, 1, 1, 0.9)
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        enabled: !root.playback.loadFailed
                        onClicked: {
                            playerPane.forceActiveFocus();
                            editorSession.clickSurface();
                        }
                    }

                    Rectangle {
                        anchors.fill: parent
                        visible: root.playback.loadFailed
                        color: root.theme.background

                        EmptyStateView {
                            objectName: "cantPlay"
                            anchors.fill: parent
                            symbol: "exclamationmark.triangle"
                            title: "Can't Play This Clip"
                            message: "The file may be damaged or still being written."
                        }
                    }
                }

                // The controls area.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: controls.implicitHeight + 20
                    color: root.theme.panel

                    ColumnLayout {
                        id: controls

                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: 10

                        TrimTimeline {
                            Layout.fillWidth: true
                            visible: root.playback.hasSelection
                        }

                        TrimControls {
                            Layout.fillWidth: true
                            visible: root.playback.hasSelection
                        }

                        ExportStatus {
                            Layout.fillWidth: true
                        }

                        BookmarkTimeline {
                            Layout.fillWidth: true
                        }

                        Transport {
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        // The bookmark pane.
        Rectangle {
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 280
            SplitView.maximumWidth: 360
            color: root.theme.field

            BookmarkPane {
                anchors.fill: parent
            }
        }
    }

    component TrimTimeline: ColumnLayout {
        spacing: 8

        Item {
            id: strip

            objectName: "trimStrip"
            Layout.fillWidth: true
            implicitHeight: 64

            TrimStripItem {
                anchors.fill: parent
                session: editorSession
                duration: root.playback.duration
                selectionStart: root.playback.selectionStart
                selectionEnd: root.playback.selectionEnd
                position: root.playback.currentTime
                accent: root.theme.accent
                fill: Qt.rgba(root.theme.muted.r, root.theme.muted.g, root.theme.muted.b, 0.18)
                placeholder: root.theme.muted
            }

            Row {
                objectName: "filmstripLabel"
                anchors.centerIn: parent
                spacing: 4
                visible: editorSession.thumbnailCount === 0

                ProductSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "film"
                    size: 11
                    width: 11
                    height: 11
                    color: root.theme.muted
                }

                PlainLabel {
                    text: editorSession.filmstripLabel(editorSession.thumbnailCount, editorSession.thumbnailsLoading)
                    color: root.theme.muted
                    font.pixelSize: 11
                }
            }

            // A drag anywhere outside the handles scrubs.
            MouseArea {
                anchors.fill: parent
                preventStealing: true
                onPressed: mouse => editorSession.scrub(mouse.x, strip.width)
                onPositionChanged: mouse => editorSession.scrub(mouse.x, strip.width)
            }

            Repeater {
                model: [true, false]

                delegate: Rectangle {
                    id: handle

                    required property bool modelData
                    readonly property bool isStart: modelData

                    objectName: isStart ? "trimStartHandle" : "trimEndHandle"
                    x: editorSession.handleX(isStart ? root.playback.selectionStart : root.playback.selectionEnd,
                        root.playback.duration, strip.width)
                    width: 14
                    height: strip.height
                    radius: 3
                    color: root.theme.accent

                    Accessible.role: Accessible.Slider
                    Accessible.name: editorSession.handleName(isStart)
                    Accessible.description: editorSession.handleValueText(isStart, root.playback.selectionStart,
                        root.playback.selectionEnd)
                    Accessible.onIncreaseAction: editorSession.stepHandle(isStart, true)
                    Accessible.onDecreaseAction: editorSession.stepHandle(isStart, false)

                    Rectangle {
                        anchors.centerIn: parent
                        width: 2
                        height: 22
                        radius: 1
                        color: "white"
                    }

                    MouseArea {
                        id: handleArea

                        anchors.fill: parent
                        hoverEnabled: true
                        preventStealing: true
                        // In the whole strip's coordinates.
                        onPressed: mouse => editorSession.dragHandle(handle.isStart, handle.x + mouse.x, strip.width)
                        onPositionChanged: mouse => {
                            if (pressed)
                                editorSession.dragHandle(handle.isStart, mapToItem(strip, mouse.x, 0).x, strip.width);
                        }
                    }

                    PlainToolTip {
                        objectName: "handleToolTip"
                        visible: handleArea.containsMouse
                        delay: 600
                        text: editorSession.handleToolTip(handle.isStart)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            PlainLabel {
                objectName: "inCaption"
                text: editorSession.inText(root.playback.selectionStart, root.playback.selectionEnd)
                color: root.theme.muted
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "selectedCaption"
                text: editorSession.selectedText(root.playback.selectionStart, root.playback.selectionEnd)
                color: root.theme.muted
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "outCaption"
                text: editorSession.outText(root.playback.selectionStart, root.playback.selectionEnd)
                color: root.theme.muted
                font.pixelSize: 11
            }
        }
    }

    component TrimControls: ColumnLayout {
        spacing: 8

        HoverHandler {
            id: controlsHover
        }
        // At the pointer, as a desktop's tips are, and only for a while:
        // above the controls it would sit on the trim captions.
        PlainToolTip {
            objectName: "controlsToolTip"
            visible: controlsHover.hovered
            delay: 1200
            timeout: 5000
            x: Math.max(0, Math.min(controlsHover.point.position.x - width / 2, parent.width - width))
            y: controlsHover.point.position.y + 18
            text: editorSession.texts.controlsHelp
        }

        RowLayout {
            Layout.fillWidth: true

            EditorButton {
                objectName: "setInButton"
                text: editorSession.texts.setIn
                enabled: editorSession.canSetIn(root.playback.selectionStart, root.playback.selectionEnd, root.playback.currentTime)
                onClicked: editorSession.setIn()
            }
            EditorButton {
                objectName: "setOutButton"
                text: editorSession.texts.setOut
                enabled: editorSession.canSetOut(root.playback.selectionStart, root.playback.selectionEnd, root.playback.currentTime)
                onClicked: editorSession.setOut()
            }
            EditorButton {
                objectName: "playSelectionButton"
                text: editorSession.texts.playSelection
                symbol: "play.rectangle"
                onClicked: root.playback.playSelection()
            }
            Item {
                Layout.fillWidth: true
            }
            EditorButton {
                objectName: "resetButton"
                text: editorSession.texts.reset
                onClicked: editorSession.resetSelection()
            }
        }

        RowLayout {
            Layout.fillWidth: true

            PlainLabel {
                objectName: "exportLength"
                text: editorSession.exportText(root.playback.selectionStart, root.playback.selectionEnd)
                color: root.theme.muted
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
            }
            EditorButton {
                objectName: "exportButton"
                text: editorSession.texts.exportClip
                symbol: "film.stack"
                enabled: !editorSession.exporter.isExporting && editorSession.folderAccessError.length === 0
                onClicked: editorSession.exportToLibrary(false)
            }
            EditorButton {
                objectName: "shareExportButton"
                text: editorSession.texts.share
                symbol: "square.and.arrow.up"
                enabled: !editorSession.exporter.isExporting && editorSession.folderAccessError.length === 0
                onClicked: editorSession.exportToLibrary(true)
            }
            EditorButton {
                objectName: "saveAsButton"
                text: editorSession.texts.saveAs
                enabled: !editorSession.exporter.isExporting
                onClicked: editorSession.saveAs(this)
            }
        }

        PlainLabel {
            objectName: "folderAccessError"
            Layout.fillWidth: true
            visible: editorSession.folderAccessError.length > 0
            text: editorSession.folderAccessError
            color: "orange"
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    // The export's job or its outcome, in a place of one height whatever it
    // shows, so a status that comes or goes moves neither the video nor the
    // rows around it (the export buttons above all): the room of a success,
    // a line of message, the share row and two lines of footnote. A
    // failure's message, with nothing under it, may take all of it.
    component ExportStatus: Item {
        id: status

        readonly property var exporter: editorSession.exporter
        readonly property var actions: editorSession.exportActions
        readonly property bool showsOutcome: !exporter.isExporting && exporter.hasMessage
        readonly property bool showsShare: showsOutcome && exporter.completedURL.toString() !== ""
        readonly property real lineHeight: oneLine.implicitHeight
        readonly property real rowHeight: 22

        objectName: "exportStatus"
        implicitHeight: lineHeight + 6 + rowHeight + 6 + twoLines.implicitHeight

        // Lines set as the status's texts are: the room they take.
        PlainLabel {
            id: oneLine

            visible: false
            text: "X"
            font.pixelSize: 11
        }
        PlainLabel {
            id: twoLines

            visible: false
            text: "X\nX"
            font.pixelSize: 11
        }

        RowLayout {
            id: runningRow

            objectName: "exportRunning"
            anchors.left: parent.left
            anchors.right: parent.right
            height: status.rowHeight
            visible: status.exporter.isExporting
            spacing: 8

            ProgressBar {
                objectName: "exportProgress"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: status.exporter.progress
            }
            PlainLabel {
                objectName: "exportStatusText"
                text: status.actions ? status.actions.statusText : ""
                font.pixelSize: 11
            }
            EditorButton {
                objectName: "cancelExportButton"
                text: status.actions ? status.actions.cancelTitle : ""
                onClicked: status.exporter.cancel()
            }
        }

        Item {
            id: messageBox

            objectName: "exportMessageBox"
            anchors.left: parent.left
            anchors.right: parent.right
            height: status.showsShare ? status.lineHeight : status.height
            visible: status.showsOutcome
            clip: true

            TextEdit {
                id: message

                objectName: "exportMessage"
                width: parent.width
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: status.exporter.message
                color: root.theme.text
                font.family: root.theme.fontFamily
                font.pixelSize: 11
            }

            HoverHandler {
                id: messageHover
            }
            // A message longer than its room shows whole here.
            PlainToolTip {
                objectName: "exportMessageToolTip"
                visible: messageHover.hovered && message.contentHeight > messageBox.height
                text: status.exporter.message
            }
        }

        RowLayout {
            objectName: "shareRow"
            y: status.lineHeight + 6
            height: status.rowHeight
            visible: status.showsShare
            spacing: 10

            EditorButton {
                objectName: "shareClipButton"
                text: status.actions ? status.actions.shareTitle : ""
                symbol: "square.and.arrow.up"
                onClicked: status.actions.share(this)
            }
            EditorButton {
                objectName: "copyFileButton"
                text: status.actions ? status.actions.copyTitle : ""
                onClicked: status.actions.copyFile()
            }
            EditorButton {
                objectName: "revealButton"
                text: status.actions ? status.actions.revealTitle : ""
                onClicked: status.actions.showInFileManager()
            }
        }

        PlainLabel {
            objectName: "shareFootnote"
            anchors.left: parent.left
            anchors.right: parent.right
            y: status.lineHeight + 6 + status.rowHeight + 6
            visible: status.showsShare
            text: status.actions ? status.actions.footnote : ""
            color: root.theme.muted
            font.pixelSize: 11
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    component BookmarkTimeline: ColumnLayout {
        spacing: 6

        Item {
            id: markerStrip

            objectName: "bookmarkStrip"
            Layout.fillWidth: true
            implicitHeight: 12

            Rectangle {
                y: 0
                width: parent.width
                height: 4
                radius: 2
                color: Qt.rgba(root.theme.muted.r, root.theme.muted.g, root.theme.muted.b, 0.25)
            }
            Rectangle {
                objectName: "bookmarkProgress"
                y: 0
                width: editorSession.progressWidth(root.playback.currentTime, root.playback.duration, markerStrip.width)
                height: 4
                radius: 2
                color: root.theme.accent
            }

            MouseArea {
                anchors.fill: parent
                preventStealing: true
                onPressed: mouse => editorSession.seekOnStrip(mouse.x, markerStrip.width)
                onPositionChanged: mouse => editorSession.seekOnStrip(mouse.x, markerStrip.width)
            }

            Repeater {
                model: editorSession.bookmarks

                delegate: Rectangle {
                    id: marker

                    required property real time
                    required property string markerTooltip

                    objectName: "bookmarkMarker"
                    x: editorSession.markerX(time, root.playback.duration, markerStrip.width) - 4.5
                    y: 2 - 4.5
                    width: 9
                    height: 9
                    radius: 4.5
                    color: "yellow"
                    border.width: 1.5
                    border.color: root.theme.background

                    MouseArea {
                        id: markerArea

                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.playback.seek(marker.time)
                    }
                    PlainToolTip {
                        objectName: "bookmarkToolTip"
                        visible: markerArea.containsMouse
                        delay: 400
                        text: marker.markerTooltip
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            PlainLabel {
                objectName: "currentTimeText"
                text: editorSession.durationText(root.playback.currentTime)
                color: root.theme.muted
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "durationText"
                text: editorSession.durationText(root.playback.duration)
                color: root.theme.muted
                font.pixelSize: 11
            }
        }
    }

    component Transport: RowLayout {
        spacing: 14
        enabled: !root.playback.loadFailed

        EditorButton {
            objectName: "backButton"
            symbol: "gobackward.10"
            help: "Back 10 seconds"
            onClicked: editorSession.stepBack()
        }
        EditorButton {
            objectName: "playPauseButton"
            symbol: root.playback.isPlaying ? "pause.fill" : "play.fill"
            symbolSize: 18
            implicitWidth: 24
            help: root.playback.isPlaying ? "Pause" : "Play"
            onClicked: editorSession.togglePlayback()
        }
        EditorButton {
            objectName: "forwardButton"
            symbol: "goforward.10"
            help: "Forward 10 seconds"
            onClicked: editorSession.stepForward()
        }
        Item {
            Layout.fillWidth: true
        }
        EditorButton {
            objectName: "muteButton"
            symbol: editorSession.isMuted ? "speaker.slash.fill" : "speaker.wave.2.fill"
            help: editorSession.isMuted ? "Unmute" : "Mute"
            onClicked: editorSession.toggleMute()
        }
    }

    component BookmarkPane: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12

            ProductSymbol {
                name: "bookmark.fill"
                size: 13
                width: 13
                height: 13
                color: root.theme.text
            }
            PlainLabel {
                text: editorSession.texts.bookmarks
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Item {
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "bookmarkCount"
                text: editorSession.bookmarks ? editorSession.bookmarks.countText : "0"
                color: root.theme.muted
                font.pixelSize: 11
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.theme.line
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "bookmarksEmpty"
                anchors.fill: parent
                anchors.margins: 20
                visible: !editorSession.bookmarks || editorSession.bookmarks.count === 0
                spacing: 6

                Item {
                    Layout.fillHeight: true
                }
                ProductSymbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "bookmark"
                    size: 24
                    width: 24
                    height: 24
                    color: root.theme.dim
                }
                PlainLabel {
                    Layout.alignment: Qt.AlignHCenter
                    text: editorSession.texts.noBookmarks
                    color: root.theme.muted
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: editorSession.texts.noBookmarksHint
                    color: root.theme.dim
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Item {
                    Layout.fillHeight: true
                }
            }

            ListView {
                id: bookmarkList

                objectName: "bookmarkList"
                anchors.fill: parent
                anchors.margins: 8
                visible: !!editorSession.bookmarks && editorSession.bookmarks.count > 0
                clip: true
                spacing: 1
                model: editorSession.bookmarks
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: row

                    required property string bookmarkId
                    required property real time
                    required property string label
                    required property string timeText
                    readonly property bool editing: editorSession.editingBookmark === bookmarkId

                    objectName: "bookmarkRow"
                    width: ListView.view.width
                    implicitHeight: rowContent.implicitHeight + 10
                    radius: 5
                    color: Qt.rgba(root.theme.muted.r, root.theme.muted.g, root.theme.muted.b, 0.35 * 0.25)

                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: mouse => {
                            if (mouse.button === Qt.RightButton)
                                rowMenu.popup();
                            else
                                root.playback.seek(row.time);
                        }
                        onDoubleClicked: editorSession.editingBookmark = row.bookmarkId
                    }

                    Menu {
                        id: rowMenu

                        MenuItem {
                            text: editorSession.texts.jumpHere
                            onTriggered: root.playback.seek(row.time)
                        }
                        MenuItem {
                            text: editorSession.texts.rename
                            onTriggered: editorSession.editingBookmark = row.bookmarkId
                        }
                        MenuSeparator {}
                        MenuItem {
                            text: editorSession.texts.remove
                            onTriggered: editorSession.removeBookmark(row.bookmarkId)
                        }
                    }

                    RowLayout {
                        id: rowContent

                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 5
                        anchors.bottomMargin: 5
                        spacing: 8

                        PlainLabel {
                            Layout.preferredWidth: 42
                            text: row.timeText
                            color: root.theme.accent
                            font.pixelSize: 11
                        }
                        TextField {
                            objectName: "bookmarkLabelField"
                            Layout.fillWidth: true
                            visible: row.editing
                            placeholderText: editorSession.texts.labelPlaceholder
                            text: row.label
                            onTextEdited: editorSession.renameBookmark(row.bookmarkId, text)
                            onAccepted: editorSession.editingBookmark = ""
                        }
                        PlainLabel {
                            objectName: "bookmarkLabel"
                            Layout.fillWidth: true
                            visible: !row.editing
                            text: row.label
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        EditorButton {
                            objectName: "removeBookmarkButton"
                            symbol: "xmark.circle.fill"
                            help: editorSession.texts.removeBookmarkHelp
                            onClicked: editorSession.removeBookmark(row.bookmarkId)
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.theme.line
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 6

            TextField {
                objectName: "newBookmarkField"
                Layout.fillWidth: true
                placeholderText: editorSession.texts.newLabelPlaceholder
                text: editorSession.newBookmarkLabel
                onTextEdited: editorSession.newBookmarkLabel = text
                onAccepted: editorSession.addBookmark()
            }
            EditorButton {
                objectName: "addBookmarkButton"
                text: editorSession.durationText(root.playback.currentTime)
                symbol: "bookmark.fill"
                help: editorSession.texts.addBookmarkHelp
                onClicked: editorSession.addBookmark()
            }
        }
    }
}
