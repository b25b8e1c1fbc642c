import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The General pane: the clips folder and the library, when the buffer
// runs, notifications, updates (only with an updater) and the login item.
// Everything shown and done is its GeneralPaneModel's.
ScrollView {
    id: root

    property AppModel appModel
    // The folder chooser goes through its dialog service.
    property ShellContext shell
    // Shown inside the game overlay: an update check hides it first.
    property bool isGameOverlay: false

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property color orange: "#FF9F0A"
    readonly property alias pane: pane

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

    GeneralPaneModel {
        id: pane

        appModel: root.appModel
        shell: root.shell
        isGameOverlay: root.isGameOverlay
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

    // A group of the form: its header (none: no header) over its rows.
    component Section: ProductCard {
        id: section

        property string header
        default property alias rows: body.data

        width: parent ? parent.width : 0

        content: Column {
            spacing: 10

            ProductEyebrow {
                width: parent.width
                visible: section.header.length > 0
                text: section.header
            }
            Column {
                id: body

                width: parent.width
                spacing: 10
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
            spacing: 16

            Section {
                objectName: "folderSection"

                SettingsRow {
                    id: folderRow

                    objectName: "folderRow"
                    width: parent.width
                    title: "Save clips to"

                    PlainLabel {
                        id: pathLabel

                        objectName: "folderPath"
                        // What the title and the button leave.
                        Layout.maximumWidth: Math.max(40, folderRow.width - 140 - chooseButton.implicitWidth)
                        text: pane.displayPath
                        color: root.theme.muted
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        elide: Text.ElideLeft

                        HoverHandler {
                            id: pathHover
                        }

                        PlainToolTip {
                            objectName: "folderToolTip"
                            visible: pathHover.hovered
                            text: pane.folderPath
                            width: Math.min(implicitWidth, 480)
                        }
                    }
                    ProductButton {
                        id: chooseButton

                        objectName: "chooseFolderButton"
                        text: "Choose…"
                        enabled: root.shell !== null
                        onClicked: pane.chooseFolder(chooseButton)
                    }
                }

                SymbolLine {
                    objectName: "folderProblem"
                    width: parent.width
                    visible: pane.folderProblem.length > 0
                    symbol: "exclamationmark.triangle.fill"
                    text: pane.folderProblem
                    tint: root.orange
                }

                SettingsRow {
                    objectName: "libraryRow"
                    width: parent.width
                    title: "Library"

                    PlainLabel {
                        objectName: "libraryText"
                        text: pane.libraryText
                        color: root.theme.muted
                    }
                }
            }

            Section {
                objectName: "bufferingSection"
                header: "Buffering"

                PlainLabel {
                    text: "Run the buffer"
                }
                Column {
                    objectName: "bufferPolicyPicker"
                    spacing: 2

                    Repeater {
                        model: pane.bufferPolicyLabels

                        ProductChoice {
                            required property int index
                            required property string modelData

                            objectName: "bufferPolicy" + index
                            text: modelData
                            selected: pane.bufferPolicy === index
                            onClicked: pane.bufferPolicy = index
                        }
                    }
                }
                Caption {
                    objectName: "bufferExplanation"
                    width: parent.width
                    text: pane.bufferExplanation
                }
                SymbolLine {
                    objectName: "detectedGame"
                    width: parent.width
                    visible: pane.detectedGameText.length > 0
                    symbol: "gamecontroller.fill"
                    text: pane.detectedGameText
                }
            }

            Section {
                objectName: "notificationsSection"
                header: "Notifications"

                ProductToggle {
                    objectName: "showsNotificationsToggle"
                    width: parent.width
                    text: "Show a notification when a clip is saved"
                    on: pane.showsNotifications
                    onChangeRequested: value => pane.showsNotifications = value
                }
                ProductToggle {
                    objectName: "playsSoundToggle"
                    width: parent.width
                    text: "Play a sound when a clip is saved"
                    on: pane.playsSoundOnSave
                    onChangeRequested: value => pane.playsSoundOnSave = value
                }
                SymbolLine {
                    objectName: "notificationWarning"
                    width: parent.width
                    visible: pane.showsNotificationWarning
                    symbol: "bell.slash"
                    text: pane.notificationWarning
                }
            }

            Section {
                objectName: "updatesSection"
                header: "Updates"
                visible: pane.showsUpdates

                ProductButton {
                    objectName: "checkForUpdatesButton"
                    text: "Check for Updates…"
                    enabled: pane.canCheckForUpdates
                    onClicked: pane.checkForUpdates()
                }
                ProductToggle {
                    objectName: "checksAutomaticallyToggle"
                    width: parent.width
                    text: "Check for updates automatically"
                    on: pane.checksAutomatically
                    onChangeRequested: value => pane.checksAutomatically = value
                }
                Caption {
                    width: parent.width
                    text: "Checks only for Ombrix updates. Your recordings are never uploaded. Updates wait until you choose to install."
                }
                Caption {
                    objectName: "updateMessage"
                    width: parent.width
                    visible: pane.updateMessage.length > 0
                    text: pane.updateMessage
                }
                ProductButton {
                    objectName: "installUpdateButton"
                    visible: pane.hasPendingInstall
                    text: "Install update…"
                    enabled: pane.canInstallUpdate
                    onClicked: pane.installUpdate()
                }
            }

            Section {
                objectName: "startupSection"
                header: "Startup"

                ProductToggle {
                    objectName: "launchAtLoginToggle"
                    width: parent.width
                    text: "Launch Ombrix at login"
                    on: pane.launchesAtLogin
                    onChangeRequested: value => pane.launchesAtLogin = value
                }
                Caption {
                    objectName: "loginItemError"
                    width: parent.width
                    visible: pane.loginItemError.length > 0
                    text: pane.loginItemError
                    color: root.orange
                }
            }
        }
    }
}
