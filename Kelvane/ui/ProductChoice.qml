import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// One option of a radio group of the kit: a small ring, filled while
// `selected`, before its title. It shows `selected` and only asks (clicked).
AbstractButton {
    id: choice

    property bool selected

    implicitHeight: 24
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: choice.selected
    Accessible.name: choice.text

    contentItem: Row {
        spacing: 8

        Rectangle {
            objectName: "choiceRing"
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            radius: 7
            color: ProductStyle.theme.field
            border.width: 1
            border.color: choice.selected ? ProductStyle.theme.accent : ProductStyle.theme.lineStrong

            Rectangle {
                anchors.centerIn: parent
                width: 6
                height: 6
                radius: 3
                visible: choice.selected
                color: ProductStyle.theme.accent
            }
        }
        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: choice.text
        }
    }
    background: null
}
