import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The workspace's capture page: heading, status line and the four cards,
// in two columns from 900 px of page width, else in one. Registers for
// buffer statistics only while its window is seen.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    property bool gameOverlayPresentationActive: true
    // The page's model, for the cards and for tests.
    readonly property CapturePageModel page: pageModel

    signal openLibrary()
    signal openSettings()
    signal openEditor(url url)

    implicitWidth: 1100
    implicitHeight: 850

    CapturePageModel {
        id: pageModel

        appModel: root.appModel
        observer: visibilityObserver
        pageWidth: root.width
    }

    Component.onCompleted: pageModel.appear()
    Component.onDestruction: pageModel.disappear()

    // Invisible, behind everything.
    WorkspaceVisibilityObserver {
        id: visibilityObserver

        objectName: "visibilityObserver"
        anchors.fill: parent
    }

    Component {
        id: targetControlsComponent

        CaptureTargetControls {
            appModel: root.appModel
            page: pageModel
        }
    }

    Flickable {
        id: scroller

        objectName: "pageScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: stack.implicitHeight + 2 * pageModel.pagePadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: stack

            x: pageModel.pagePadding
            y: pageModel.pagePadding
            width: scroller.width - 2 * pageModel.pagePadding
            spacing: pageModel.spacing

            ProductPageHeading {
                objectName: "pageHeading"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                title: pageModel.title
                subtitle: pageModel.subtitle
            }

            RowLayout {
                id: statusLine

                objectName: "statusLine"
                visible: pageModel.hasStatus
                Layout.fillWidth: true
                spacing: 6

                readonly property color tint: pageModel.statusIsFailure ? ProductStyle.theme.detail : ProductStyle.theme.signal

                ProductSymbol {
                    objectName: "statusSymbol"
                    Layout.alignment: Qt.AlignTop
                    name: pageModel.statusSymbol
                    color: parent.tint
                    size: 12
                }
                PlainLabel {
                    objectName: "messageText"
                    Layout.fillWidth: true
                    text: pageModel.statusText
                    color: parent.tint
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                }
            }

            // Two cards to a row while they fit side by side, else one.
            Flow {
                objectName: "topRow"
                Layout.fillWidth: true
                spacing: pageModel.spacing

                CaptureHeroCard {
                    objectName: "heroCard"
                    width: pageModel.heroWidth
                    appModel: root.appModel
                    shell: root.shell
                    isGameOverlay: root.isGameOverlay
                    fill: pageModel.fill
                    targetControls: targetControlsComponent
                    // A failure the page's line shows out of sight (scrolled
                    // away) is repeated beside the buttons that caused it.
                    actionFailure: pageModel.statusIsFailure && scroller.contentY > stack.y + statusLine.y + statusLine.height / 2 ? pageModel.statusText : ""
                }
                CaptureProfileCard {
                    objectName: "profileCard"
                    width: pageModel.profileWidth
                    appModel: root.appModel
                    shell: root.shell
                    isGameOverlay: root.isGameOverlay
                    onOpenSettings: root.openSettings()
                }
            }

            Flow {
                objectName: "bottomRow"
                Layout.fillWidth: true
                spacing: pageModel.spacing

                CaptureBufferCard {
                    objectName: "bufferCard"
                    width: pageModel.lowerCardWidth
                    appModel: root.appModel
                    shell: root.shell
                    isGameOverlay: root.isGameOverlay
                    fill: pageModel.fill
                }
                CaptureRecentClipsCard {
                    objectName: "recentClipsCard"
                    width: pageModel.lowerCardWidth
                    appModel: root.appModel
                    shell: root.shell
                    isGameOverlay: root.isGameOverlay
                    onOpenLibrary: root.openLibrary()
                    onOpenEditor: (url) => root.openEditor(url)
                }
            }
        }
    }
}
