import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Ombrix.Views

// The modal sheet that names a session window: open exactly while the
// sections's model holds a window; Escape cancels, Return confirms.
Dialog {
    id: sheet

    required property GameSessionsModel sessions

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property var texts: sessions.texts

    objectName: "namingSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 430
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    visible: sessions.isNaming
    onVisibleChanged: {
        if (visible)
            nameField.forceActiveFocus();
    }

    background: Rectangle {
        radius: 6
        color: sheet.theme.raised
        border.width: 1
        border.color: sheet.theme.lineStrong
    }

    contentItem: Column {
        spacing: 16

        Keys.onEscapePressed: sheet.sessions.cancelNaming()

        PlainLabel {
            width: parent.width
            text: sheet.texts.sheetTitle
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        PlainLabel {
            objectName: "namingTitle"
            width: parent.width
            text: sheet.sessions.namingTitle
            font.pixelSize: 10
            color: sheet.theme.muted
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        TextField {
            id: nameField

            objectName: "gameNameField"
            width: parent.width
            padding: 8
            text: sheet.sessions.gameName
            placeholderText: sheet.texts.gameNamePlaceholder
            font.family: sheet.theme.fontFamily
            font.pixelSize: 12
            color: sheet.theme.text
            placeholderTextColor: sheet.theme.dim
            selectByMouse: true
            onTextEdited: sheet.sessions.gameName = text
            Keys.onReturnPressed: sheet.sessions.confirmNaming()
            Keys.onEnterPressed: sheet.sessions.confirmNaming()
            Keys.onEscapePressed: sheet.sessions.cancelNaming()

            background: Rectangle {
                radius: 3
                color: sheet.theme.field
                border.width: 1
                border.color: sheet.theme.lineStrong
            }
        }
        ProductToggle {
            objectName: "rememberSwitch"
            width: parent.width
            text: sheet.texts.rememberTitle
            enabled: sheet.sessions.namingHasTitle
            on: sheet.sessions.remember
            onChangeRequested: value => sheet.sessions.remember = value
        }
        PlainLabel {
            objectName: "transientNote"
            width: parent.width
            visible: !sheet.sessions.namingHasTitle
            text: sheet.texts.transientNote
            font.pixelSize: 10
            color: sheet.theme.muted
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 8

            ProductButton {
                objectName: "cancelNamingButton"
                text: sheet.texts.cancel
                onClicked: sheet.sessions.cancelNaming()
            }
            ProductButton {
                objectName: "useGameButton"
                kind: ProductButton.Primary
                text: sheet.texts.useThisGame
                enabled: sheet.sessions.canConfirm
                onClicked: sheet.sessions.confirmNaming()
            }
        }
    }
}
