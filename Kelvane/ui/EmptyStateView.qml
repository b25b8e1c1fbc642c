import QtQuick
import Ombrix.Views

// What a place shows while it has nothing: a symbol, a title and a message,
// centred in the space it is given.
Item {
    id: root

    property string symbol
    property string title
    property string message

    implicitWidth: Math.min(Math.max(titleLabel.implicitWidth, messageLabel.implicitWidth, 40), 420)
    implicitHeight: column.implicitHeight

    Column {
        id: column

        anchors.centerIn: parent
        width: Math.min(root.width, 420)
        spacing: 8

        ProductSymbol {
            objectName: "emptyStateSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.symbol.length > 0
            name: root.symbol
            size: 40
            color: ProductStyle.theme.muted
        }

        Item {
            width: 1
            height: 4
        }

        PlainLabel {
            id: titleLabel

            objectName: "emptyStateTitle"
            width: parent.width
            text: root.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        PlainLabel {
            id: messageLabel

            objectName: "emptyStateMessage"
            width: parent.width
            visible: text.length > 0
            text: root.message
            color: ProductStyle.theme.muted
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
