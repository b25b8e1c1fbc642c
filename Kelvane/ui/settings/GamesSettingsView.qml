import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The Games pane: what to record, game detection, the cloud and Wine
// sessions, the installed games and the user's own games. It shows what its
// GamesPaneModel holds and hands every action to it.
ScrollView {
    id: root

    property AppModel appModel
    // "Add App…" and the folder choices go through its dialog service.
    property ShellContext shell
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property var texts: pane.texts
    readonly property color green: "#30D158"
    readonly property color orange: "#FF9F0A"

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
    }

    GamesPaneModel {
        id: pane

        appModel: root.appModel
        shell: root.shell
    }

    component Caption: PlainLabel {
        font.pixelSize: 10
        wrapMode: Text.Wrap
        color: ProductStyle.theme.muted
    }

    // A compact button with an optional symbol before its title.
    component SmallButton: ProductButton {
        id: small

        property string symbol

        topPadding: 6
        bottomPadding: 6
        leftPadding: 10
        rightPadding: 10
        implicitHeight: implicitContentHeight + topPadding + bottomPadding

        contentItem: Row {
            spacing: 6

            ProductSymbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: small.symbol.length > 0
                name: small.symbol
                size: 12
            }
            Text {
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: small.text
                textFormat: Text.PlainText
                font: small.font
                color: ProductStyle.theme.text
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

            PlainLabel {
                width: parent.width
                text: "Games"
                font.pixelSize: 22
                font.weight: Font.Medium
            }

            ProductCard {
                objectName: "recordCard"
                width: parent.width

                Column {
                    spacing: 10

                    ProductEyebrow {
                        width: parent.width
                        text: root.texts.whatToRecord
                    }
                    PlainLabel {
                        text: root.texts.capture
                    }
                    Column {
                        objectName: "captureModePicker"
                        spacing: 2

                        Repeater {
                            model: pane.captureModeOptions

                            ProductChoice {
                                required property int index
                                required property string modelData

                                objectName: "captureMode" + index
                                text: modelData
                                selected: pane.captureMode === index
                                onClicked: pane.captureMode = index
                            }
                        }
                    }
                    Caption {
                        objectName: "captureDescription"
                        width: parent.width
                        text: pane.captureModeDescription
                    }
                    Row {
                        objectName: "windowNote"
                        width: parent.width
                        spacing: 6
                        visible: pane.showsWindowNote

                        ProductSymbol {
                            name: "info.circle"
                            size: 12
                            color: root.theme.muted
                        }
                        Caption {
                            width: parent.width - 18
                            text: root.texts.windowNote
                        }
                    }
                }
            }

            ProductCard {
                objectName: "detectionCard"
                width: parent.width

                Column {
                    spacing: 10

                    ProductEyebrow {
                        width: parent.width
                        text: root.texts.gameDetection
                    }
                    Item {
                        width: parent.width
                        height: Math.max(detected.height, refreshButton.height)

                        Row {
                            id: detected

                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - refreshButton.width - 12
                            spacing: 8

                            ProductSymbol {
                                objectName: "detectedSymbol"
                                anchors.verticalCenter: parent.verticalCenter
                                name: pane.detectedSymbol
                                size: 16
                                color: root.theme.accent
                            }
                            PlainLabel {
                                objectName: "detectedText"
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 24
                                text: pane.detectedText
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                            }
                        }
                        SmallButton {
                            id: refreshButton

                            objectName: "refreshGamesButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: pane.refreshTitle
                            symbol: "arrow.clockwise"
                            enabled: !pane.isRefreshing
                            onClicked: pane.refresh()
                        }
                    }
                    BusyIndicator {
                        objectName: "refreshIndicator"
                        visible: pane.isRefreshing
                        running: pane.isRefreshing
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    Caption {
                        objectName: "installedSummary"
                        width: parent.width
                        visible: text.length > 0
                        text: pane.installedSummary
                    }
                    Caption {
                        objectName: "manualNote"
                        width: parent.width
                        visible: text.length > 0
                        text: pane.manualNote
                    }
                }
            }

            GameSessionsSettingsView {
                objectName: "sessionsCard"
                width: parent.width
                appModel: root.appModel
            }

            ProductCard {
                objectName: "installedCard"
                width: parent.width

                Column {
                    spacing: 10

                    ProductEyebrow {
                        width: parent.width
                        text: root.texts.installedGames
                    }
                    ScrollView {
                        id: installedList

                        objectName: "installedList"
                        width: parent.width
                        height: pane.installedListHeight
                        visible: pane.installedGames.length > 0
                        clip: true
                        contentWidth: availableWidth
                        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                        // The wheel scrolls the list while it can move that
                        // way, then the pane: a list under the pointer must
                        // not stop the page's scrolling.
                        WheelHandler {
                            objectName: "installedWheel"
                            target: null
                            onWheel: event => {
                                const delta = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 40;
                                const scroll = (flickable, by) => {
                                    const bottom = Math.max(0, flickable.contentHeight - flickable.height);
                                    const y = Math.max(0, Math.min(bottom, flickable.contentY - by));
                                    if (y === flickable.contentY)
                                        return false;
                                    flickable.contentY = y;
                                    return true;
                                };
                                if (!scroll(installedList.contentItem, delta))
                                    scroll(root.contentItem, delta);
                            }
                        }

                        Column {
                            width: installedList.availableWidth
                            topPadding: 4
                            bottomPadding: 4
                            spacing: 10

                            Repeater {
                                model: pane.installedGames

                                Item {
                                    required property var modelData

                                    objectName: "installedRow"
                                    width: parent.width - 12
                                    height: Math.max(28, installedName.implicitHeight)

                                    ProductSymbol {
                                        id: controller

                                        anchors.left: parent.left
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "gamecontroller"
                                        size: 14
                                        color: root.theme.muted
                                    }
                                    PlainLabel {
                                        id: installedName

                                        objectName: "installedName"
                                        anchors.left: controller.right
                                        anchors.leftMargin: 8
                                        anchors.right: marks.left
                                        anchors.rightMargin: 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.name
                                        font.pixelSize: 12
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                    Row {
                                        id: marks

                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 8

                                        PlainLabel {
                                            objectName: "installedRunning"
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: modelData.isRunning
                                            text: root.texts.running
                                            font.pixelSize: 10
                                            color: root.green
                                        }
                                        Row {
                                            objectName: "installedAdded"
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: modelData.isAdded
                                            spacing: 4

                                            ProductSymbol {
                                                name: "checkmark"
                                                size: 10
                                                color: root.theme.muted
                                            }
                                            Caption {
                                                text: root.texts.added
                                                wrapMode: Text.NoWrap
                                            }
                                        }
                                        SmallButton {
                                            objectName: "installedAdd"
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: !modelData.isAdded
                                            text: root.texts.add
                                            onClicked: pane.add(modelData.bundleIdentifier, modelData.name)
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Column {
                        objectName: "installedEmpty"
                        width: parent.width
                        visible: pane.installedGames.length === 0
                        spacing: 4

                        Caption {
                            objectName: "installedEmptyText"
                            width: parent.width
                            text: pane.installedEmptyText
                        }
                        Caption {
                            width: parent.width
                            text: root.texts.installedHint
                        }
                    }
                    SmallButton {
                        id: chooseFolder

                        objectName: "chooseFolderButton"
                        text: root.texts.chooseFolder
                        enabled: !pane.isRefreshing
                        onClicked: pane.chooseGamesFolder("", chooseFolder)
                    }
                    Caption {
                        width: parent.width
                        text: root.texts.chooseFolderNote
                    }
                    Repeater {
                        model: pane.folders

                        Item {
                            required property var modelData

                            objectName: "folderRow"
                            width: parent.width
                            height: reconnect.height

                            Row {
                                anchors.left: parent.left
                                anchors.right: reconnect.left
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6

                                ProductSymbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "folder"
                                    size: 12
                                    color: root.theme.muted
                                }
                                PlainLabel {
                                    objectName: "folderName"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 18
                                    text: modelData.name
                                    font.pixelSize: 10
                                    elide: Text.ElideMiddle
                                }
                            }
                            SmallButton {
                                id: reconnect

                                objectName: "reconnectButton"
                                anchors.right: parent.right
                                text: root.texts.reconnect
                                enabled: !pane.isRefreshing
                                onClicked: pane.chooseGamesFolder(modelData.id, reconnect)
                            }
                        }
                    }
                    Repeater {
                        model: pane.catalogMessages

                        Row {
                            required property string modelData

                            objectName: "catalogMessage"
                            width: parent.width
                            spacing: 6

                            ProductSymbol {
                                name: "exclamationmark.triangle"
                                size: 12
                                color: root.orange
                            }
                            Caption {
                                width: parent.width - 18
                                text: modelData
                                color: root.orange
                                maximumLineCount: 6
                                elide: Text.ElideRight
                            }
                        }
                    }
                    Caption {
                        objectName: "folderError"
                        width: parent.width
                        visible: text.length > 0
                        text: pane.folderError
                        color: root.orange
                    }
                }
            }

            ProductCard {
                objectName: "myGamesCard"
                width: parent.width

                Column {
                    spacing: 10

                    ProductEyebrow {
                        width: parent.width
                        text: root.texts.myGames
                    }
                    ListView {
                        id: myGames

                        objectName: "myGamesList"
                        width: parent.width
                        height: 168
                        visible: pane.myGames.length > 0
                        clip: true
                        model: pane.myGames
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}

                        delegate: Item {
                            id: gameRow

                            required property int index
                            required property var modelData
                            readonly property bool selected: pane.selection.indexOf(modelData.bundleIdentifier) >= 0

                            objectName: "myGameRow"
                            width: ListView.view.width
                            height: 30
                            Accessible.role: Accessible.ListItem
                            Accessible.name: modelData.name
                            Accessible.selected: gameRow.selected

                            Rectangle {
                                anchors.fill: parent
                                color: gameRow.selected ? root.theme.accentDeep : gameRow.index % 2 === 0 ? root.theme.field : root.theme.panel
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: mouse => pane.selectRow(gameRow.modelData.bundleIdentifier, (mouse.modifiers & Qt.ControlModifier) !== 0)
                            }
                            Item {
                                anchors.fill: parent
                                Image {
                                    id: gameIcon

                                    objectName: "myGameIcon"
                                    x: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 20
                                    height: 20
                                    visible: gameRow.modelData.icon.length > 0
                                    source: gameRow.modelData.icon
                                    sourceSize: Qt.size(40, 40)
                                    fillMode: Image.PreserveAspectCrop
                                    asynchronous: false
                                }
                                ProductSymbol {
                                    objectName: "myGameMissingIcon"
                                    x: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !gameIcon.visible
                                    name: "questionmark.app.dashed"
                                    size: 20
                                    color: root.theme.dim
                                }
                                PlainLabel {
                                    objectName: "myGameName"
                                    x: 36
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - x - status.width - 16
                                    text: gameRow.modelData.name
                                    font.pixelSize: 12
                                    elide: Text.ElideRight
                                    color: gameRow.modelData.isInstalled ? root.theme.text : root.theme.muted
                                }
                                PlainLabel {
                                    id: status

                                    objectName: "myGameStatus"
                                    anchors.right: parent.right
                                    anchors.rightMargin: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: gameRow.modelData.status
                                    font.pixelSize: 9
                                    color: gameRow.modelData.isRunning ? root.green : root.theme.dim
                                }
                            }
                        }
                    }
                    Column {
                        objectName: "myGamesEmpty"
                        width: parent.width
                        visible: pane.myGames.length === 0
                        topPadding: 6
                        bottomPadding: 6
                        spacing: 4

                        PlainLabel {
                            text: root.texts.noGames
                            font.pixelSize: 12
                            color: root.theme.muted
                        }
                        Caption {
                            width: parent.width
                            text: root.texts.noGamesNote
                            color: root.theme.dim
                        }
                    }
                    Item {
                        width: parent.width
                        height: addApp.height

                        Row {
                            spacing: 8

                            SmallButton {
                                id: addApp

                                objectName: "addAppButton"
                                text: root.texts.addApp
                                symbol: "plus"
                                onClicked: pane.addFromFilePicker(addApp)
                            }
                            SmallButton {
                                id: addRunning

                                objectName: "addRunningButton"
                                text: root.texts.addRunningApp
                                symbol: "square.stack.3d.up"
                                onClicked: runningApps.open()

                                Popup {
                                    id: runningApps

                                    objectName: "runningAppsPopup"
                                    y: addRunning.height + 4
                                    padding: 0
                                    modal: false
                                    focus: true
                                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

                                    background: Rectangle {
                                        radius: 3
                                        color: root.theme.raised
                                        border.width: 1
                                        border.color: root.theme.lineStrong
                                    }

                                    // Built while open only, so each opening refreshes.
                                    contentItem: Loader {
                                        active: runningApps.visible
                                        sourceComponent: RunningApplicationPicker {
                                            appModel: root.appModel
                                            onSelected: (bundleIdentifier, name) => {
                                                pane.add(bundleIdentifier, name);
                                                runningApps.close();
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        SmallButton {
                            objectName: "removeButton"
                            anchors.right: parent.right
                            text: root.texts.remove
                            symbol: "minus"
                            enabled: pane.canRemove
                            onClicked: pane.removeSelected()
                        }
                    }
                    Caption {
                        width: parent.width
                        text: root.texts.footer
                    }
                    Caption {
                        objectName: "sessionsFooter"
                        width: parent.width
                        visible: text.length > 0
                        text: pane.sessionsFooter
                    }
                }
            }
        }
    }
}
