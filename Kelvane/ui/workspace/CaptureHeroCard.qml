import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The capture page's first card: whether the replay buffer is filling, how
// much is buffered, what is captured and which game was found, with the
// page's main controls; the screen-capture prompt takes the place of the
// controls while capture is not permitted. Everything it shows and does is
// its model's.
ProductCard {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    // The buffer's share of the replay length, 0 to 1.
    property real fill: 0
    // The capture-source controls, placed inside the hero.
    property Component targetControls
    // A failure to show under the buttons; empty for none.
    property string actionFailure

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property int captionSize: 11

    // The page gives the width; this one only stands in until it does.
    implicitWidth: 560

    // A product button with its symbol before its title, both centred.
    component SymbolButton: ProductButton {
        id: button

        property string symbol

        Accessible.name: button.text
        contentItem: Item {
            implicitWidth: buttonRow.implicitWidth
            implicitHeight: buttonRow.implicitHeight

            Row {
                id: buttonRow

                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width)
                spacing: 7

                ProductSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: button.symbol
                    size: 13
                    color: buttonLabel.color
                }
                Text {
                    id: buttonLabel

                    objectName: "buttonLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, buttonRow.parent.width - 20)
                    text: button.text
                    textFormat: Text.PlainText
                    font: button.font
                    color: button.isPrimary ? button.theme.background : button.theme.text
                    elide: Text.ElideRight
                }
            }
        }
    }

    Column {
        id: column

        spacing: 24

        CaptureHeroModel {
            id: hero

            objectName: "captureHeroModel"
            appModel: root.appModel
        }

        ProductEyebrow {
            objectName: "heroEyebrow"
            width: parent.width
            text: hero.eyebrowText
        }

        // The texts beside the ring, at least 190 px high.
        Item {
            objectName: "summaryRow"
            width: parent.width
            height: Math.max(190, texts.implicitHeight, ring.height)

            Column {
                id: texts

                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - ring.width - 18
                spacing: 12

                PlainLabel {
                    objectName: "bufferCaption"
                    width: parent.width
                    text: hero.bufferCaption
                    color: root.theme.detail
                    font.pixelSize: 10
                    elide: Text.ElideRight
                }
                PlainLabel {
                    objectName: "headline"
                    width: parent.width
                    text: hero.headline
                    font.pixelSize: 29
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "statusText"
                    width: parent.width
                    text: hero.statusText
                    color: root.theme.muted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "captureTargetText"
                    width: parent.width
                    text: hero.captureTargetText
                    color: root.theme.dim
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }

            Item {
                id: ring

                objectName: "bufferRing"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 148
                height: 148

                BufferRingItem {
                    objectName: "ringArc"
                    anchors.fill: parent
                    fill: root.fill
                    trackColor: root.theme.lineStrong
                    innerColor: root.theme.line
                    arcColor: root.theme.accent
                }

                Column {
                    anchors.centerIn: parent
                    spacing: 8

                    PlainLabel {
                        objectName: "ringTime"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: hero.ringTime
                        font.pixelSize: 29
                    }
                    PlainLabel {
                        objectName: "ringCaption"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: hero.ringCaption
                        color: root.theme.muted
                        font.pixelSize: 9
                        font.letterSpacing: 1
                    }
                }
            }
        }

        Rectangle {
            objectName: "heroDivider"
            width: parent.width
            height: 1
            color: root.theme.line
        }

        // The detected game and the rescan.
        Item {
            objectName: "detectionRow"
            width: parent.width
            height: Math.max(detection.implicitHeight, refreshGames.implicitHeight)

            Row {
                id: detection

                anchors.left: parent.left
                anchors.top: parent.top
                width: parent.width - refreshGames.width - 8
                spacing: 6

                ProductSymbol {
                    name: hero.detectionSymbol
                    size: 13
                    color: root.theme.muted
                }
                PlainLabel {
                    objectName: "detectionText"
                    width: parent.width - 19
                    text: hero.detectionText
                    color: root.theme.muted
                    font.pixelSize: root.captionSize
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }

            ProductButton {
                id: refreshGames

                objectName: "refreshGamesButton"
                anchors.right: parent.right
                anchors.top: parent.top
                kind: ProductButton.Secondary
                text: hero.refreshGamesTitle
                enabled: hero.canRefreshGames
                Accessible.name: text
                onClicked: hero.refreshGames()
            }
        }

        PlainLabel {
            objectName: "gameSessionLine"
            width: parent.width
            visible: hero.isAuthorized && hero.showsGameSessionLine
            text: hero.gameSessionText
            color: root.theme.muted
            font.pixelSize: root.captionSize
            wrapMode: Text.Wrap
        }

        Loader {
            id: sourceControls

            objectName: "sourceControls"
            width: parent.width
            active: hero.isAuthorized
            visible: hero.isAuthorized && sourceControls.item !== null
            sourceComponent: root.targetControls
        }

        Row {
            objectName: "heroButtons"
            width: parent.width
            visible: hero.isAuthorized
            spacing: 12

            SymbolButton {
                objectName: "startStopButton"
                width: (parent.width - parent.spacing) / 2
                kind: ProductButton.Secondary
                text: hero.startStopTitle
                symbol: hero.startStopSymbol
                onClicked: hero.startOrStopBuffer()
            }
            SymbolButton {
                objectName: "saveButton"
                width: (parent.width - parent.spacing) / 2
                kind: ProductButton.Primary
                text: hero.saveTitle
                symbol: hero.saveSymbol
                enabled: hero.canSave
                onClicked: hero.saveReplay()
            }
        }

        Row {
            objectName: "heroFailure"
            width: parent.width
            visible: hero.isAuthorized && root.actionFailure !== ""
            spacing: 6

            ProductSymbol {
                name: "exclamationmark.triangle"
                size: 12
                color: root.theme.detail
            }
            PlainLabel {
                objectName: "heroFailureText"
                width: parent.width - 18
                text: root.actionFailure
                color: root.theme.detail
                font.pixelSize: root.captionSize
                wrapMode: Text.Wrap
            }
        }

        PermissionsPrompt {
            objectName: "permissionsPrompt"
            width: parent.width
            visible: !hero.isAuthorized
            appModel: root.appModel
            isGameOverlay: root.isGameOverlay
        }
    }
}
