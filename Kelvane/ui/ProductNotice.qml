import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// What an action could not do and what to do instead, where it was taken: a
// warning symbol, the text (plain, wrapping) and a button that puts it
// away. Takes no room while the text is empty.
Item {
    id: notice

    property string text

    // The close button was pressed.
    signal dismissed

    visible: notice.text.length > 0
    implicitHeight: notice.text.length > 0 ? Math.max(label.implicitHeight, dismiss.implicitHeight) : 0

    ProductSymbol {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.topMargin: 2
        width: 12
        height: 12
        name: "exclamationmark.triangle"
        size: 12
        color: ProductStyle.theme.detail
    }

    PlainLabel {
        id: label

        objectName: "noticeText"
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.right: dismiss.left
        anchors.rightMargin: 6
        text: notice.text
        color: ProductStyle.theme.detail
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }

    AbstractButton {
        id: dismiss

        objectName: "noticeDismiss"
        anchors.right: parent.right
        anchors.top: parent.top
        implicitWidth: 16
        implicitHeight: 16
        padding: 0
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: "Dismiss"
        onClicked: notice.dismissed()

        contentItem: ProductSymbol {
            name: "xmark.circle.fill"
            size: 13
            color: ProductStyle.theme.muted
            opacity: dismiss.down ? 0.6 : 1
        }
        background: Item {}
    }
}
