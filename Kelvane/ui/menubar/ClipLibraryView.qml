import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The clips window: a toolbar (search, sort, the clips folder), then the
// clips in sections of full-style rows with pinned headers above a summary
// bar, or the "No Clips Yet" teaching state, or the search's no-results
// state. Everything it shows and does is its ClipLibraryModel's; rows play
// in the player window.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell

    readonly property ProductTheme theme: look.theme
    readonly property color yellow: "#ffd60a"

    implicitWidth: 760
    implicitHeight: 520

    ClipLibraryModel {
        id: library

        objectName: "clipLibraryModel"
        appModel: root.appModel
    }

    // Listed again each time the window is shown.
    Component.onCompleted: {
        if (root.Window.window && root.Window.window.visible)
            library.refresh()
        // The window's least size, set once the window exists (never
        // during an update of its contents).
        Qt.callLater(() => {
            if (root.Window.window) {
                root.Window.window.minimumWidth = 560
                root.Window.window.minimumHeight = 400
            }
        })
    }

    Connections {
        target: root.Window.window

        function onVisibleChanged() {
            if (root.Window.window.visible)
                library.refresh()
        }
    }

    ProductAppearance {
        id: look

        anchors.fill: parent
        appModel: root.appModel

        Item {
            anchors.fill: parent

            // The toolbar.
            Rectangle {
                id: toolbar

                objectName: "clipLibraryToolbar"
                anchors.left: parent.left
                anchors.right: parent.right
                height: 52
                color: root.theme.background

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: root.theme.line
                }

                TextField {
                    id: search

                    objectName: "searchField"
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.right: sortPicker.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    height: 32
                    leftPadding: 30
                    text: library.searchText
                    placeholderText: "Search names, games, and bookmarks"
                    font.family: root.theme.fontFamily
                    font.pixelSize: 12
                    color: root.theme.text
                    placeholderTextColor: root.theme.dim
                    selectByMouse: true
                    Accessible.name: "Search"
                    onTextEdited: library.searchText = text

                    background: Rectangle {
                        radius: 3
                        color: root.theme.field
                        border.width: search.activeFocus ? 2 : 1
                        border.color: search.activeFocus ? root.theme.accent : root.theme.lineStrong
                    }

                    ProductSymbol {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        size: 13
                        width: 13
                        height: 13
                        color: root.theme.muted
                    }
                }

                ComboBox {
                    id: sortPicker

                    objectName: "sortPicker"
                    anchors.right: openFolder.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 168
                    height: 32
                    model: library.sortTitles
                    currentIndex: library.sort
                    font.family: root.theme.fontFamily
                    font.pixelSize: 12
                    palette.dark: root.theme.muted
                    Accessible.name: "Sort"
                    onActivated: index => library.sort = index
                    hoverEnabled: true
                    PlainToolTip {
                        visible: sortPicker.hovered && !sortPicker.popup.visible
                        delay: 600
                        text: "Change how clips are ordered"
                    }

                    contentItem: Row {
                        leftPadding: 10
                        spacing: 6

                        ProductSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: library.sortSymbols[sortPicker.currentIndex] || ""
                            size: 13
                            width: 13
                            height: 13
                            color: root.theme.muted
                        }

                        PlainLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            text: sortPicker.displayText
                            font: sortPicker.font
                        }
                    }

                    background: Rectangle {
                        radius: 3
                        color: sortPicker.down ? root.theme.raised : root.theme.field
                        border.width: 1
                        border.color: root.theme.lineStrong
                    }

                    delegate: ItemDelegate {
                        id: choice

                        required property int index
                        required property string modelData

                        width: ListView.view ? ListView.view.width : sortPicker.width
                        text: modelData
                        font.family: sortPicker.font.family
                        font.pixelSize: sortPicker.font.pixelSize
                        font.weight: sortPicker.currentIndex === index ? Font.DemiBold : Font.Normal
                        highlighted: sortPicker.highlightedIndex === index

                        contentItem: Row {
                            spacing: 6

                            ProductSymbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: library.sortSymbols[choice.index]
                                size: 13
                                width: 13
                                height: 13
                                color: root.theme.muted
                            }

                            PlainLabel {
                                anchors.verticalCenter: parent.verticalCenter
                                text: choice.text
                                font: choice.font
                            }
                        }
                        background: Rectangle {
                            color: choice.highlighted || choice.down ? root.theme.accentDeep : "transparent"
                        }
                    }

                    popup.background: Rectangle {
                        radius: 3
                        color: root.theme.raised
                        border.width: 1
                        border.color: root.theme.lineStrong
                    }
                }

                ProductButton {
                    id: openFolder

                    objectName: "openFolderButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 32
                    topPadding: 6
                    bottomPadding: 6
                    leftPadding: 32
                    text: "Open Clips Folder"
                    hoverEnabled: true
                    PlainToolTip {
                        visible: openFolder.hovered
                        delay: 600
                        text: library.openFolderHelp
                    }
                    onClicked: library.openClipsFolder()

                    ProductSymbol {
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "folder"
                        size: 14
                        width: 14
                        height: 14
                    }
                }
            }

            // What opening the folder or a row's reveal could not do.
            Rectangle {
                id: noticeBar

                objectName: "fileNoticeBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: toolbar.bottom
                height: visible ? fileNotice.implicitHeight + 16 : 0
                visible: library.fileNotice.length > 0
                color: root.theme.panel

                ProductNotice {
                    id: fileNotice

                    objectName: "fileNotice"
                    x: 12
                    y: 8
                    width: parent.width - 24
                    text: library.fileNotice
                    onDismissed: library.dismissFileNotice()
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: root.theme.line
                }
            }

            Item {
                id: content

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: noticeBar.bottom
                anchors.bottom: parent.bottom

                // No clips in the folder (or not listed yet).
                Column {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 420)
                    spacing: 16
                    visible: library.content === ClipLibraryModel.Empty

                    EmptyStateView {
                        width: parent.width
                        symbol: "film.stack"
                        title: "No Clips Yet"
                        message: library.emptyHint
                    }

                    ProductButton {
                        objectName: "emptyOpenFolderButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Open Clips Folder"
                        onClicked: library.openClipsFolder()
                    }
                }

                EmptyStateView {
                    objectName: "noResults"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 420)
                    visible: library.content === ClipLibraryModel.NoResults
                    symbol: "magnifyingglass"
                    title: library.noResultsTitle
                    message: "Check the spelling or try a new search."
                }

                ListView {
                    id: list

                    objectName: "clipList"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.bottom: summary.top
                    visible: library.content === ClipLibraryModel.List
                    clip: true
                    topMargin: 10
                    bottomMargin: 10
                    spacing: 1
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    // Rows are made as they come into view, not ahead.
                    cacheBuffer: 0
                    model: library
                    ScrollBar.vertical: ScrollBar {}

                    // The place in the list survives the rebuilds a favourite
                    // or a rename causes.
                    property real keptY: 0
                    Connections {
                        target: library

                        function onModelAboutToBeReset() {
                            list.keptY = list.contentY
                        }
                        function onModelReset() {
                            Qt.callLater(() => {
                                list.contentY = Math.max(list.originY - list.topMargin,
                                    Math.min(list.keptY, list.originY + list.contentHeight + list.bottomMargin - list.height))
                            })
                        }
                    }

                    section.property: "sectionKey"
                    section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
                    // The list shows every section item it places, so an untitled
                    // section's header hides its contents itself.
                    section.delegate: Item {
                        id: header

                        required property string section
                        readonly property var info: library.section(header.section)
                        readonly property bool hasTitle: info.title !== undefined && info.title !== ""

                        objectName: "sectionHeader"
                        width: ListView.view.width - 20
                        x: 10
                        height: hasTitle ? headerRow.implicitHeight + 8 : 0

                        Rectangle {
                            objectName: "sectionHeaderBackground"
                            anchors.fill: parent
                            visible: header.hasTitle
                            color: Qt.rgba(root.theme.background.r, root.theme.background.g, root.theme.background.b, 0.94)

                            Row {
                                id: headerRow

                                anchors.left: parent.left
                                anchors.leftMargin: 4
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6

                                ProductSymbol {
                                    objectName: "sectionSymbol"
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: header.info.symbol || ""
                                    size: 14
                                    width: 14
                                    height: 14
                                    color: header.info.isFavorites ? root.yellow : root.theme.muted
                                }

                                PlainLabel {
                                    objectName: "sectionTitle"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, header.width - 80)
                                    text: header.info.title || ""
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }

                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: countLabel.implicitWidth + 10
                                    height: countLabel.implicitHeight + 2
                                    radius: height / 2
                                    color: Qt.rgba(root.theme.text.r, root.theme.text.g, root.theme.text.b, 0.1)

                                    PlainLabel {
                                        id: countLabel

                                        objectName: "sectionCount"
                                        anchors.centerIn: parent
                                        text: header.info.count !== undefined ? header.info.count : ""
                                        color: root.theme.muted
                                        font.pixelSize: 10
                                    }
                                }
                            }
                        }
                    }

                    delegate: Item {
                        id: entry

                        required property var clip
                        required property url url
                        required property bool endsSection
                        required property bool isSelected
                        required property bool isRenaming

                        width: ListView.view.width - 20
                        x: 10
                        // The space between two sections goes after the last row of the first.
                        height: row.height + (entry.endsSection ? 13 : 0)

                        Rectangle {
                            objectName: "selectionHighlight"
                            width: parent.width
                            height: row.height
                            radius: 6
                            color: entry.isSelected ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.15) : "transparent"
                        }

                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            onTapped: library.select(entry.url)
                        }

                        ClipRow {
                            id: row

                            appModel: root.appModel
                            shell: root.shell
                            clip: entry.clip
                            rowStyle: ClipRowModel.Full
                            isRenaming: entry.isRenaming
                            draftName: library.draftName
                            onBeginRename: library.beginRename(entry.url)
                            onCommitRename: library.commitRename()
                            onCancelRename: library.cancelRename()
                            onPlay: root.shell.openPlayer(entry.url)
                            onDraftEdited: text => library.draftName = text
                            onFileNotice: text => library.showFileNotice(text)
                        }
                    }
                }

                // The summary bar.
                Rectangle {
                    id: summary

                    objectName: "summaryBar"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: visible ? summaryRow.implicitHeight + 16 : 0
                    visible: library.content === ClipLibraryModel.List
                    color: root.theme.panel

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        height: 1
                        color: root.theme.line
                    }

                    Row {
                        id: summaryRow

                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        PlainLabel {
                            objectName: "countText"
                            text: library.countText
                            color: root.theme.muted
                            font.pixelSize: 11
                        }

                        PlainLabel {
                            objectName: "ofText"
                            visible: text.length > 0
                            text: library.ofText
                            color: root.theme.dim
                            font.pixelSize: 11
                        }
                    }

                    PlainLabel {
                        objectName: "sizeText"
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: library.sizeText
                        color: root.theme.muted
                        font.pixelSize: 11
                    }
                }
            }
        }
    }
}
