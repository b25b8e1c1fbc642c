import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The cloud and Wine sessions section of the Games pane: the session
// switches, the detector's status with its refresh, the session windows with
// their naming sheet, and the remembered titles. It shows what its
// GameSessionsModel holds and hands every action to it.
Column {
    id: root

    property AppModel appModel

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property var texts: sessions.texts
    readonly property alias model: sessions

    GameSessionsModel {
        id: sessions

        appModel: root.appModel
    }

    component Caption: PlainLabel {
        font.pixelSize: 10
        wrapMode: Text.Wrap
        color: ProductStyle.theme.muted
    }

    component SmallButton: ProductButton {
        topPadding: 6
        bottomPadding: 6
        leftPadding: 10
        rightPadding: 10
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
    }

    ProductCard {
        width: root.width

    Column {
        spacing: 10

        ProductEyebrow {
            width: parent.width
            text: root.texts.header
        }
        ProductToggle {
            objectName: "geforceNowSwitch"
            width: parent.width
            text: root.texts.geforceNow
            on: sessions.geforceNow
            onChangeRequested: value => sessions.geforceNow = value
        }
        ProductToggle {
            objectName: "appWindowSwitch"
            width: parent.width
            visible: sessions.geforceNow
            text: root.texts.appWindow
            on: sessions.geforceNowAppWindow
            onChangeRequested: value => sessions.geforceNowAppWindow = value
        }
        Caption {
            objectName: "appWindowNote"
            width: parent.width
            visible: sessions.geforceNow
            text: root.texts.appWindowNote
        }
        ProductToggle {
            objectName: "whiskySwitch"
            width: parent.width
            text: root.texts.whisky
            on: sessions.whisky
            onChangeRequested: value => sessions.whisky = value
        }
        Caption {
            width: parent.width
            text: root.texts.whiskyNote
        }
        Item {
            width: parent.width
            height: Math.max(status.implicitHeight, refresh.height)

            Caption {
                id: status

                objectName: "sessionStatus"
                anchors.left: parent.left
                anchors.right: refresh.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: sessions.statusText
            }
            SmallButton {
                id: refresh

                objectName: "refreshSessionsButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: sessions.refreshTitle
                enabled: sessions.canRefresh
                onClicked: sessions.refresh()
            }
        }
        Repeater {
            model: sessions.windows

            Item {
                required property var modelData

                objectName: "sessionWindowRow"
                width: parent.width
                height: Math.max(titles.height, nameButton.height) + 6

                Column {
                    id: titles

                    anchors.left: parent.left
                    anchors.right: recognized.visible ? recognized.left : nameButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3

                    PlainLabel {
                        objectName: "sessionWindowTitle"
                        width: parent.width
                        text: modelData.displayTitle
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Caption {
                        width: parent.width
                        text: modelData.kindLabel
                    }
                }
                Row {
                    id: recognized

                    objectName: "sessionRecognized"
                    anchors.right: nameButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: modelData.isRecognized
                    spacing: 4

                    ProductSymbol {
                        name: "checkmark"
                        size: 10
                        color: "#30D158"
                    }
                    PlainLabel {
                        text: root.texts.recognized
                        font.pixelSize: 10
                        color: "#30D158"
                    }
                }
                SmallButton {
                    id: nameButton

                    objectName: "nameSessionButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.buttonTitle
                    onClicked: sessions.openNaming(modelData.id)
                }
            }
        }
        Caption {
            objectName: "rememberedTitles"
            width: parent.width
            visible: sessions.rules.length > 0
            text: root.texts.rememberedTitles
        }
        Repeater {
            model: sessions.rules

            Item {
                required property var modelData

                objectName: "ruleRow"
                width: parent.width
                height: Math.max(ruleName.implicitHeight, forget.height)

                PlainLabel {
                    id: ruleName

                    objectName: "ruleName"
                    anchors.left: parent.left
                    anchors.right: forget.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.gameName
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                SmallButton {
                    id: forget

                    objectName: "forgetButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.forget
                    onClicked: sessions.forget(modelData.id)
                }
            }
        }
    }

    }

    GameSessionNamingSheet {
        sessions: sessions
    }
}
