import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// One clip of the library page as a card: the poster with the game and
// duration badges (and the play mark under the pointer), the name or the
// rename field, the date and size, and the favourite, show-file and trash
// actions; a right-click menu with the rest. The page decides renaming and
// opening in the editor: the card only raises them.
Item {
    id: card

    required property AppModel appModel
    // A Clip as the store lists it.
    required property var clip
    property bool isRenaming: false
    property string draftName: ""

    signal openEditor
    signal beginRename
    signal commitRename
    signal cancelRename
    // The rename field's text changed; the page owns draftName.
    signal draftEdited(string text)
    // A reveal ended: what could not be done and what to do instead; empty
    // when it worked. The page shows it.
    signal fileNotice(string text)

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property bool hovering: hover.hovered

    implicitWidth: 300
    implicitHeight: poster.height + textBlock.height

    MacClipCardModel {
        id: cardModel

        objectName: "clipCardModel"
        appModel: card.appModel
        clip: card.clip
        onFileNotice: text => card.fileNotice(text)
    }

    function trigger(action) {
        if (action === "editor")
            card.openEditor()
        else if (action === "rename")
            card.beginRename()
        else
            cardModel.perform(action)
    }

    function openMenu(position) {
        const menu = menuComponent.createObject(card)
        for (const entry of cardModel.menuEntries) {
            if (entry.action === "")
                menu.addItem(separatorComponent.createObject(null))
            else
                menu.addItem(itemComponent.createObject(null, {
                    "text": entry.title,
                    "entryAction": entry.action,
                    "destructive": entry.destructive
                }))
        }
        menu.popup(card, position)
        return menu
    }

    HoverHandler {
        id: hover
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => card.openMenu(eventPoint.position)
    }

    Rectangle {
        anchors.fill: parent
        radius: 3
        color: card.theme.panel
    }

    AbstractButton {
        id: poster

        objectName: "thumbnailButton"
        width: card.width
        height: Math.round(card.width * 9 / 16)
        hoverEnabled: true
        padding: 0
        PlainToolTip {
            objectName: "thumbnailToolTip"
            visible: poster.hovered
            delay: 600
            text: cardModel.thumbnailHelp
        }
        Accessible.name: cardModel.thumbnailHelp
        onClicked: card.openEditor()

        background: null
        // The badges and the play mark lie over the poster.
        contentItem: Item {
            ClipThumbnail {
                objectName: "clipCardThumbnail"
                anchors.fill: parent
                clip: card.clip
            }

            Rectangle {
                objectName: "gameBadge"
                x: 10
                y: 10
                width: Math.min(gameText.implicitWidth, poster.width - 34) + 14
                height: gameText.implicitHeight + 10
                color: Qt.rgba(0, 0, 0, 0.72)

                Text {
                    id: gameText

                    objectName: "gameBadgeText"
                    x: 7
                    y: 5
                    width: parent.width - 14
                    text: cardModel.gameBadge
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: card.theme.fontFamily
                    font.pixelSize: 9
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
            }

            Rectangle {
                objectName: "durationBadge"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 10
                width: durationText.implicitWidth + 12
                height: durationText.implicitHeight + 12
                color: Qt.rgba(0, 0, 0, 0.75)

                Text {
                    id: durationText

                    objectName: "durationBadgeText"
                    anchors.centerIn: parent
                    text: cardModel.durationText
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: card.theme.fontFamily
                    font.pixelSize: 10
                }
            }

            Rectangle {
                objectName: "playMark"
                anchors.centerIn: parent
                width: 22 + 32
                height: width
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.5)
                opacity: card.hovering ? 1 : 0

                ProductSymbol {
                    anchors.centerIn: parent
                    name: "play.fill"
                    size: 22
                    width: 22
                    height: 22
                    color: "white"
                }
            }
        }
    }

    Column {
        id: textBlock

        x: 16
        y: poster.height
        width: card.width - 32
        topPadding: 16
        bottomPadding: 16
        spacing: 10

        Loader {
            objectName: "renameFieldLoader"
            width: parent.width
            active: card.isRenaming
            visible: active
            sourceComponent: TextField {
                id: field

                objectName: "renameField"
                placeholderText: cardModel.renamePlaceholder
                text: card.draftName
                font.family: card.theme.fontFamily
                font.pixelSize: 12
                color: card.theme.text
                placeholderTextColor: card.theme.dim
                selectByMouse: true
                onTextEdited: card.draftEdited(text)
                onAccepted: card.commitRename()
                Keys.onEscapePressed: card.cancelRename()
                Component.onCompleted: forceActiveFocus()

                background: Rectangle {
                    radius: 3
                    color: card.theme.field
                    border.width: field.activeFocus ? 2 : 1
                    border.color: field.activeFocus ? card.theme.accent : card.theme.lineStrong
                }
            }
        }

        PlainLabel {
            objectName: "clipCardName"
            width: parent.width
            visible: !card.isRenaming
            text: cardModel.shownStem
            font.pixelSize: 12
            font.weight: Font.Medium
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            elide: Text.ElideMiddle

            HoverHandler {
                id: nameHover
            }

            PlainToolTip {
                objectName: "clipNameToolTip"
                visible: nameHover.hovered
                delay: 600
                text: cardModel.shownStem
            }
        }

        PlainLabel {
            objectName: "clipCardInfo"
            width: parent.width
            text: cardModel.infoText
            color: card.theme.dim
            font.pixelSize: 10
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }

        Item {
            width: parent.width
            height: 22

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 13

                AbstractButton {
                    id: favorite

                    objectName: "favoriteButton"
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: cardModel.favoriteTitle
                    onClicked: cardModel.perform("favorite")

                    contentItem: Row {
                        spacing: 4

                        ProductSymbol {
                            objectName: "favoriteSymbol"
                            anchors.verticalCenter: parent.verticalCenter
                            name: cardModel.favoriteSymbol
                            size: 11
                            width: 11
                            height: 11
                            color: favoriteLabel.color
                        }

                        Text {
                            id: favoriteLabel

                            objectName: "favoriteLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: cardModel.favoriteTitle
                            textFormat: Text.PlainText
                            color: cardModel.isFavorite ? card.theme.detail : card.theme.accent
                            font.family: card.theme.fontFamily
                            font.pixelSize: 10
                        }
                    }
                }

                AbstractButton {
                    objectName: "showFileButton"
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: cardModel.showFileTitle
                    onClicked: cardModel.perform("reveal")

                    contentItem: Text {
                        text: cardModel.showFileTitle
                        textFormat: Text.PlainText
                        color: card.theme.accent
                        font.family: card.theme.fontFamily
                        font.pixelSize: 10
                    }
                }
            }

            AbstractButton {
                id: trashButton

                objectName: "trashButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 22
                hoverEnabled: true
                PlainToolTip {
                    visible: trashButton.hovered
                    delay: 600
                    text: cardModel.trashHelp
                }
                Accessible.name: cardModel.trashAccessibleName
                onClicked: cardModel.perform("trash")

                contentItem: Item {
                    ProductSymbol {
                        anchors.centerIn: parent
                        name: "trash"
                        size: 12
                        width: 12
                        height: 12
                        color: card.theme.muted
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "cardOutline"
        anchors.fill: parent
        radius: 3
        color: "transparent"
        border.width: 1
        border.color: card.hovering ? card.theme.lineStrong : card.theme.line
    }

    Component {
        id: menuComponent

        Menu {
            objectName: "clipCardMenu"
            font.family: card.theme.fontFamily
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
            onTriggered: card.trigger(entryAction)
        }
    }

    Component {
        id: separatorComponent

        MenuSeparator {}
    }
}
