import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// One saved clip on one line: its poster, its name (or the rename field),
// the details line, the favourite star and, in the full style, the
// bookmark badge and the hover actions; a right-click menu in both. The
// host decides renaming and playing: the row only raises them, and a signal
// nobody handles does nothing. Double-click plays (full) or opens the file
// in its default application (compact).
Item {
    id: row

    required property AppModel appModel
    required property ShellContext shell
    // A Clip as the store lists it.
    required property var clip
    property int rowStyle: ClipRowModel.Compact
    property bool isRenaming: false
    property string draftName: ""

    signal beginRename
    signal commitRename
    signal cancelRename
    signal play
    // The rename field's text changed; the host owns draftName.
    signal draftEdited(string text)
    // A reveal ended: what could not be done and what to do instead; empty
    // when it worked. The host shows it.
    signal fileNotice(string text)

    readonly property bool isFull: row.rowStyle === ClipRowModel.Full
    readonly property bool isHovering: hover.hovered
    readonly property ProductTheme theme: ProductStyle.theme
    readonly property color yellow: "#ffd60a"

    width: parent ? parent.width : implicitWidth
    implicitWidth: 360
    implicitHeight: Math.max(thumbnail.height, textColumn.implicitHeight) + 10

    Accessible.role: Accessible.ListItem
    Accessible.name: rowModel.accessibleLabel

    ClipRowModel {
        id: rowModel

        objectName: "clipRowModel"
        appModel: row.appModel
        clip: row.clip
        rowStyle: row.rowStyle === ClipRowModel.Full ? ClipRowModel.Full : ClipRowModel.Compact
        onFileNotice: text => row.fileNotice(text)
    }

    function trigger(action) {
        if (action === "play")
            row.play()
        else if (action === "rename")
            row.beginRename()
        else
            rowModel.perform(action)
    }

    function openMenu(position) {
        const menu = menuComponent.createObject(row)
        for (const entry of rowModel.menuEntries) {
            if (entry.action === "")
                menu.addItem(separatorComponent.createObject(null))
            else
                menu.addItem(itemComponent.createObject(null, {
                    "text": entry.title,
                    "entryAction": entry.action,
                    "destructive": entry.destructive
                }))
        }
        menu.popup(row, position)
        return menu
    }

    Rectangle {
        objectName: "clipRowHover"
        anchors.fill: parent
        radius: 6
        color: row.isHovering ? Qt.rgba(row.theme.text.r, row.theme.text.g, row.theme.text.b, 0.06) : "transparent"
    }

    HoverHandler {
        id: hover
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onDoubleTapped: {
            if (row.isFull)
                row.play()
            else
                rowModel.openFile()
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => row.openMenu(eventPoint.position)
    }

    ClipThumbnail {
        id: thumbnail

        objectName: "clipRowThumbnail"
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        width: row.isFull ? 96 : 56
        height: row.isFull ? 54 : 32
        clip: row.clip

        Rectangle {
            objectName: "bookmarkBadge"
            visible: row.isFull && rowModel.bookmarkCount >= 1
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 3
            width: badgeContent.implicitWidth + 6
            height: badgeContent.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.6)

            Row {
                id: badgeContent

                anchors.centerIn: parent
                spacing: 2

                ProductSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "bookmark.fill"
                    size: 8
                    width: 8
                    height: 8
                    color: "white"
                }

                Text {
                    objectName: "bookmarkCount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: rowModel.bookmarkCount
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: row.theme.fontFamily
                    font.pixelSize: 8
                }
            }
        }
    }

    Column {
        id: textColumn

        anchors.left: thumbnail.right
        anchors.leftMargin: 10
        anchors.right: actions.visible ? actions.left : parent.right
        anchors.rightMargin: actions.visible ? 10 : 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Loader {
            objectName: "renameFieldLoader"
            width: parent.width
            active: row.isRenaming
            visible: active
            sourceComponent: TextField {
                objectName: "renameField"
                placeholderText: "Name"
                text: row.draftName
                font.family: row.theme.fontFamily
                font.pixelSize: 13
                selectByMouse: true
                onTextEdited: row.draftEdited(text)
                onAccepted: row.commitRename()
                Keys.onEscapePressed: row.cancelRename()
                Component.onCompleted: forceActiveFocus()
            }
        }

        Row {
            width: parent.width
            spacing: 4
            visible: !row.isRenaming

            ProductSymbol {
                objectName: "favoriteStar"
                anchors.verticalCenter: parent.verticalCenter
                visible: rowModel.isFavorite
                name: "star.fill"
                size: 10
                width: 10
                height: 10
                color: row.yellow
            }

            PlainLabel {
                objectName: "clipRowName"
                width: parent.width - (rowModel.isFavorite ? 14 : 0)
                text: rowModel.shownName
                font.pixelSize: row.isFull ? 13 : 11
                elide: Text.ElideMiddle
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }
        }

        PlainLabel {
            objectName: "clipRowSubtitle"
            width: parent.width
            text: rowModel.subtitle
            color: row.theme.muted
            font.pixelSize: 10
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
        }
    }

    // The pointer has been over the row: its hover buttons exist from then on.
    property bool hasBeenHovered: false
    onIsHoveringChanged: {
        if (row.isHovering)
            row.hasBeenHovered = true
    }

    // The buttons' place is kept from the start; the buttons themselves are
    // made when first needed, so a long list makes rows quickly.
    Item {
        id: actions

        objectName: "clipRowActions"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 5 * 22 + 4 * 2
        height: 22
        visible: row.isFull && !row.isRenaming

        Loader {
            anchors.fill: parent
            active: actions.visible && (row.hasBeenHovered || rowModel.isFavorite)
            sourceComponent: actionButtons
        }
    }

    Component {
        id: actionButtons

        Row {
            spacing: 2

            IconButton {
                objectName: "favoriteButton"
                symbol: rowModel.isFavorite ? "star.fill" : "star"
                help: rowModel.favoriteHelp
                tint: rowModel.isFavorite ? row.yellow : null
                opacity: rowModel.isFavorite || row.isHovering ? 1 : 0
                onClicked: rowModel.toggleFavorite()

                Behavior on opacity {
                    NumberAnimation {
                        duration: 120
                        easing.type: Easing.OutQuad
                    }
                }
            }

            Repeater {
                model: [
                    {"name": "playButton", "symbol": "play.fill", "help": "Play", "action": "play"},
                    {"name": "renameButton", "symbol": "pencil", "help": "Rename", "action": "rename"},
                    {"name": "revealButton", "symbol": "folder", "help": rowModel.revealHelp, "action": "reveal"},
                    {"name": "trashButton", "symbol": "trash", "help": "Move to Trash", "action": "trash"}
                ]

                IconButton {
                    required property var modelData

                    objectName: modelData.name
                    symbol: modelData.symbol
                    help: modelData.help
                    opacity: row.isHovering ? 1 : 0
                    onClicked: row.trigger(modelData.action)

                    Behavior on opacity {
                        NumberAnimation {
                            duration: 120
                            easing.type: Easing.OutQuad
                        }
                    }
                }
            }
        }
    }

    Component {
        id: menuComponent

        Menu {
            objectName: "clipRowMenu"
            font.family: row.theme.fontFamily
            font.pixelSize: 12
            onClosed: destroy()
        }
    }

    Component {
        id: itemComponent

        MenuItem {
            property string entryAction
            property bool destructive: false

            objectName: "menu_" + entryAction
            onTriggered: row.trigger(entryAction)
        }
    }

    Component {
        id: separatorComponent

        MenuSeparator {}
    }
}
