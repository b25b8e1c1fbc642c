import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The workspace's Library page: the heading, the toolbar (search, filter,
// sort, the recordings folder), the store's error, then the clips as grids
// of cards by section with the summary line, or the loading, first-replay
// or no-match state. The whole page scrolls as one list whose rows (an
// eyebrow, or one row of cards) are made only as they come into view.
// Everything it shows and does is its LibraryPageModel's.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    property bool gameOverlayPresentationActive: true

    signal openEditor(url url)

    readonly property ProductTheme theme: ProductStyle.theme
    readonly property int margin: 30

    implicitWidth: 800
    implicitHeight: 600

    LibraryPageModel {
        id: page

        objectName: "libraryPageModel"
        appModel: root.appModel
        spacing: root.theme.spacing
        availableWidth: Math.max(0, list.width - 2 * root.margin)
    }

    // Listed again each time the page comes into view.
    Component.onCompleted: page.refresh()

    component PagePicker: ComboBox {
        id: picker

        height: 34
        font.family: root.theme.fontFamily
        font.pixelSize: 12

        contentItem: PlainLabel {
            leftPadding: 8
            verticalAlignment: Text.AlignVCenter
            text: picker.displayText
            font: picker.font
            elide: Text.ElideRight
        }

        background: Rectangle {
            radius: 3
            color: picker.down ? root.theme.raised : root.theme.field
            border.width: 1
            border.color: root.theme.lineStrong
        }

        // Inside an inline component the delegate must be a Component itself.
        delegate: Component {
            ItemDelegate {
                id: choice

                required property int index
                required property string modelData

                objectName: "choice_" + modelData
                width: ListView.view ? ListView.view.width : picker.width
                text: modelData
                font.family: picker.font.family
                font.pixelSize: picker.font.pixelSize
                highlighted: picker.highlightedIndex === index

                contentItem: PlainLabel {
                    text: choice.text
                    font: choice.font
                }
                background: Rectangle {
                    color: choice.highlighted || choice.down ? root.theme.accentDeep : "transparent"
                }
            }
        }

        popup.background: Rectangle {
            radius: 3
            color: root.theme.raised
            border.width: 1
            border.color: root.theme.lineStrong
        }
    }

    ListView {
        id: list

        objectName: "libraryRows"
        anchors.fill: parent
        clip: true
        topMargin: root.margin
        bottomMargin: root.margin
        spacing: root.theme.spacing
        boundsBehavior: Flickable.StopAtBounds
        // Rows are made as they come into view, not ahead.
        cacheBuffer: 0
        model: page
        // No current row: the view would give it the focus on every rebuild,
        // taking it from the search field while the user types.
        currentIndex: -1
        keyNavigationEnabled: false
        ScrollBar.vertical: ScrollBar {
            policy: list.visibleArea.heightRatio < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        // The place on the page survives the rebuilds a favourite or a
        // rename causes; kept from the top of the content, which moves when
        // the header's height changes.
        property real keptOffset: 0
        Connections {
            target: page

            function onModelAboutToBeReset() {
                list.keptOffset = list.contentY - list.originY
            }
            function onModelReset() {
                Qt.callLater(() => {
                    list.contentY = Math.max(list.originY - list.topMargin,
                        Math.min(list.originY + list.keptOffset,
                            list.originY + list.contentHeight + list.bottomMargin - list.height))
                })
            }
        }

        // A header that grows (the error line) or shrinks moves the
        // content's top; a page shown from its top stays at its top.
        property bool atTop: true
        onContentYChanged: list.atTop = list.contentY - list.originY <= 0.5 - list.topMargin
        onOriginYChanged: {
            if (list.atTop)
                list.contentY = list.originY - list.topMargin
        }

        header: Column {
            id: header

            x: root.margin
            width: list.width - 2 * root.margin
            spacing: root.theme.spacing
            bottomPadding: page.content === LibraryPageModel.Clips ? root.theme.spacing : 0

            Item {
                width: parent.width
                height: heading.implicitHeight + 8

                ProductPageHeading {
                    id: heading

                    objectName: "libraryHeading"
                    width: parent.width
                    title: page.title
                    subtitle: page.subtitle
                }
            }

            // The toolbar: the controls row, then the folder button.
            Column {
                objectName: "libraryToolbar"
                width: parent.width
                spacing: 14

                Item {
                    width: parent.width
                    height: searchBox.height

                    Rectangle {
                        id: searchBox

                        objectName: "searchBox"
                        anchors.left: parent.left
                        anchors.right: filterPicker.left
                        anchors.rightMargin: 12
                        height: Math.max(34, searchField.implicitHeight + 2 * 11)
                        radius: 3
                        color: root.theme.field
                        border.width: 1
                        border.color: root.theme.lineStrong

                        ProductSymbol {
                            id: searchSymbol

                            anchors.left: parent.left
                            anchors.leftMargin: 11
                            anchors.verticalCenter: parent.verticalCenter
                            name: "magnifyingglass"
                            size: 13
                            width: 13
                            height: 13
                            color: root.theme.muted
                        }

                        TextField {
                            id: searchField

                            objectName: "searchField"
                            anchors.left: searchSymbol.right
                            anchors.leftMargin: 6
                            anchors.right: clearButton.visible ? clearButton.left : parent.right
                            anchors.rightMargin: 11
                            anchors.verticalCenter: parent.verticalCenter
                            leftPadding: 0
                            rightPadding: 0
                            topPadding: 0
                            bottomPadding: 0
                            text: page.search
                            placeholderText: page.searchPlaceholder
                            font.family: root.theme.fontFamily
                            font.pixelSize: 12
                            color: root.theme.text
                            placeholderTextColor: root.theme.dim
                            selectByMouse: true
                            background: null
                            Accessible.name: page.searchAccessibleName
                            onTextEdited: page.search = text
                        }

                        AbstractButton {
                            id: clearButton

                            objectName: "clearSearchButton"
                            anchors.right: parent.right
                            anchors.rightMargin: 11
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            visible: page.search.length > 0
                            hoverEnabled: true
                            PlainToolTip {
                                visible: clearButton.hovered
                                delay: 600
                                text: page.clearSearchHelp
                            }
                            Accessible.name: page.clearSearchHelp
                            onClicked: page.clearSearch()

                            contentItem: ProductSymbol {
                                name: "xmark.circle.fill"
                                size: 14
                                color: root.theme.muted
                            }
                        }
                    }

                    PagePicker {
                        id: filterPicker

                        objectName: "filterPicker"
                        anchors.right: sortPicker.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 130
                        height: searchBox.height
                        model: page.filterTitles
                        currentIndex: page.favoritesOnly ? 1 : 0
                        Accessible.name: "Filter"
                        onActivated: index => page.favoritesOnly = index === 1
                    }

                    PagePicker {
                        id: sortPicker

                        objectName: "sortPicker"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        height: searchBox.height
                        model: page.sortTitles
                        currentIndex: page.sort
                        Accessible.name: "Sort"
                        onActivated: index => page.sort = index
                    }
                }

                AbstractButton {
                    objectName: "openFolderButton"
                    Accessible.name: page.openFolderTitle
                    onClicked: page.openRecordingsFolder()

                    contentItem: Text {
                        text: page.openFolderTitle
                        textFormat: Text.PlainText
                        color: root.theme.accent
                        font.family: root.theme.fontFamily
                        font.pixelSize: 11
                    }
                }
            }

            Row {
                objectName: "storageErrorLine"
                width: parent.width
                spacing: 6
                visible: page.storageError.length > 0

                ProductSymbol {
                    name: "exclamationmark.triangle"
                    size: 12
                    width: 12
                    height: 12
                    color: root.theme.detail
                }

                PlainLabel {
                    objectName: "storageErrorText"
                    width: parent.width - 18
                    text: page.storageError
                    color: root.theme.detail
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                }
            }

            ProductNotice {
                objectName: "fileNotice"
                width: parent.width
                text: page.fileNotice
                onDismissed: page.dismissFileNotice()
            }

            Item {
                objectName: "loadingState"
                width: parent.width
                height: loadingRow.implicitHeight + 80
                visible: page.content === LibraryPageModel.Loading

                Row {
                    id: loadingRow

                    anchors.centerIn: parent
                    spacing: 10

                    BusyIndicator {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        running: parent.parent.visible
                    }

                    PlainLabel {
                        objectName: "loadingText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.loadingText
                        color: root.theme.muted
                        font.pixelSize: 12
                    }
                }
            }

            ProductCard {
                objectName: "firstReplayCard"
                width: parent.width
                visible: page.content === LibraryPageModel.FirstReplay

                Item {
                    height: Math.max(260, firstReplay.implicitHeight)

                    Column {
                        id: firstReplay

                        anchors.centerIn: parent
                        width: parent.width
                        spacing: 16

                        EmptyStateView {
                            objectName: "firstReplayState"
                            width: parent.width
                            symbol: "film.stack"
                            title: page.firstReplayTitle
                            message: page.firstReplayMessage
                        }

                        ProductButton {
                            objectName: "firstReplayOpenFolderButton"
                            anchors.horizontalCenter: parent.horizontalCenter
                            kind: ProductButton.Secondary
                            text: page.openFolderTitle
                            onClicked: page.openRecordingsFolder()
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: Math.max(260, noMatch.implicitHeight)
                visible: page.content === LibraryPageModel.NoMatch

                EmptyStateView {
                    id: noMatch

                    objectName: "noMatchState"
                    anchors.centerIn: parent
                    width: parent.width
                    symbol: "magnifyingglass"
                    title: page.noMatchTitle
                    message: page.noMatchMessage
                }
            }
        }

        delegate: Item {
            id: row

            required property int kind
            required property string eyebrow
            required property var clips
            required property int renamingColumn

            x: root.margin
            width: list.width - 2 * root.margin
            height: row.kind === LibraryPageModel.EyebrowRow ? eyebrowItem.implicitHeight : cards.implicitHeight

            ProductEyebrow {
                id: eyebrowItem

                objectName: "sectionEyebrow"
                width: parent.width
                visible: row.kind === LibraryPageModel.EyebrowRow
                text: row.eyebrow
            }

            Row {
                id: cards

                objectName: "cardRow"
                visible: row.kind === LibraryPageModel.CardsRow
                spacing: page.spacing

                Repeater {
                    model: row.kind === LibraryPageModel.CardsRow ? row.clips : []

                    MacClipCard {
                        id: card

                        required property var modelData
                        required property int index

                        objectName: "clipCard"
                        width: page.cardWidth
                        appModel: root.appModel
                        clip: card.modelData
                        isRenaming: card.index === row.renamingColumn
                        draftName: page.draftName
                        onOpenEditor: root.openEditor(card.modelData.url)
                        onBeginRename: page.beginRename(card.modelData.url)
                        onCommitRename: page.commitRename()
                        onCancelRename: page.cancelRename()
                        onDraftEdited: text => page.draftName = text
                        onFileNotice: text => page.showFileNotice(text)
                    }
                }
            }
        }

        footer: Item {
            x: root.margin
            width: list.width - 2 * root.margin
            height: page.content === LibraryPageModel.Clips ? summaryCount.implicitHeight + root.theme.spacing : 0
            visible: page.content === LibraryPageModel.Clips

            PlainLabel {
                id: summaryCount

                objectName: "summaryCount"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                text: page.countText
                color: root.theme.dim
                font.pixelSize: 10
            }

            PlainLabel {
                objectName: "summarySize"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                text: page.sizeText
                color: root.theme.dim
                font.pixelSize: 10
            }
        }
    }
}
