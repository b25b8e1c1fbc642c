import QtQuick
import QtQuick.Layouts
import Ombrix.Views

// A labelled row of a settings form: the title at the leading edge, the
// controls (the row's children) at the trailing edge, and under both, when
// there is one, an explanation in the caption size that wraps.
ColumnLayout {
    id: root

    property string title
    // Empty: no explanation.
    property string help
    default property alias content: controls.data

    spacing: 3

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        PlainLabel {
            objectName: "rowTitle"
            text: root.title
            Layout.alignment: Qt.AlignVCenter
        }

        Item {
            Layout.fillWidth: true
        }

        RowLayout {
            id: controls

            spacing: 6
            Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
        }
    }

    PlainLabel {
        objectName: "rowHelp"
        visible: root.help.length > 0
        text: root.help
        color: ProductStyle.theme.muted
        font.pixelSize: 10
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
