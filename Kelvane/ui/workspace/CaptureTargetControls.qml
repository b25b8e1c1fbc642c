import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Ombrix.Views

// The capture-source controls inside the hero: the picker with its
// refresh button, the progress line and the error line. Everything comes
// from the page's model.
Item {
    id: root

    required property AppModel appModel
    // The capture page's model (selection, targets, refresh).
    property QtObject page

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column

        width: root.width
        spacing: 8

        ProductEyebrow {
            objectName: "sourceEyebrow"
            Layout.fillWidth: true
            text: root.page ? root.page.sourceEyebrow : ""
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            RecordingPicker {
                id: picker

                objectName: "sourcePicker"
                Layout.fillWidth: true
                implicitWidth: 200
                // The label is hidden; assistive technology still reads it.
                Accessible.name: root.page ? root.page.pickerLabel : ""
                model: root.page ? root.page.entryTitles : []
                currentIndex: root.page ? root.page.selectedIndex : -1
                enabled: root.page ? root.page.pickerEnabled : false
                // A pick or a new list may move the selection; it follows the page.
                onModelChanged: picker.currentIndex = Qt.binding(() => root.page ? root.page.selectedIndex : -1)
                onActivated: (index) => {
                    root.page.pickIndex(index)
                    picker.currentIndex = Qt.binding(() => root.page ? root.page.selectedIndex : -1)
                }
            }

            ProductButton {
                id: refreshButton

                objectName: "refreshSourcesButton"
                topPadding: 6
                bottomPadding: 6
                leftPadding: 10
                rightPadding: 10
                implicitHeight: 32
                enabled: root.page ? root.page.refreshEnabled : false
                Accessible.name: root.page ? root.page.refreshHelp : ""
                PlainToolTip {
                    visible: refreshButton.hovered
                    delay: 600
                    text: root.page ? root.page.refreshHelp : ""
                }
                onClicked: root.page.refreshTargets()

                contentItem: Item {
                    implicitWidth: 16
                    implicitHeight: 16

                    ProductSymbol {
                        anchors.centerIn: parent
                        name: "arrow.clockwise"
                        size: 14
                    }
                }
            }
        }

        PlainLabel {
            objectName: "refreshingLine"
            Layout.fillWidth: true
            visible: root.page ? root.page.isRefreshing : false
            text: root.page ? root.page.refreshingText : ""
            color: ProductStyle.theme.muted
            font.pixelSize: 10
            wrapMode: Text.Wrap
        }

        PlainLabel {
            objectName: "targetErrorLine"
            Layout.fillWidth: true
            visible: root.page ? root.page.hasTargetError : false
            text: root.page ? root.page.targetError : ""
            color: ProductStyle.theme.detail
            font.pixelSize: 10
            wrapMode: Text.Wrap
        }
    }
}
