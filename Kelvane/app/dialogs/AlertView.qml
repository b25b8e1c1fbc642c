import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An alert: its title, its message, a text field when it asks for one, and
// its buttons in order, the default one highlighted. Every text may come from outside, so all are plain text.
// Return, Escape and the answer itself are its AlertModel's.
Pane {
    id: root

    required property var dialog

    // Relative luminance, as contrast is judged.
    function luminance(c) {
        function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }

    width: 440
    height: column.implicitHeight + topPadding + bottomPadding
    padding: 20
    // A pane is a focus scope: the text field's focus counts only with it.
    focus: true

    ColumnLayout {
        id: column

        width: parent.width
        spacing: 10

        Label {
            objectName: "alertTitle"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }

        Label {
            objectName: "alertMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        // Only for alerts that ask for a text; it holds the keyboard focus.
        TextField {
            objectName: "alertField"
            Layout.fillWidth: true
            visible: root.dialog.hasTextField
            focus: root.dialog.hasTextField
            text: root.dialog.text
            placeholderText: root.dialog.placeholder
            selectByMouse: true
            onTextEdited: root.dialog.text = text
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 10
            spacing: 8

            Repeater {
                model: root.dialog.buttons

                Button {
                    id: button

                    required property int index
                    required property string modelData

                    objectName: "alertButton" + index
                    text: modelData
                    highlighted: index === root.dialog.defaultButton
                    focusPolicy: Qt.NoFocus
                    onClicked: root.dialog.choose(index)

                    contentItem: Label {
                        objectName: "alertButtonLabel"
                        text: button.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        // Black or white, whichever reads better on the button's face:
                        // the default button's face is dark in some palettes and light
                        // in others, and the style's text colour does not follow it.
                        color: root.luminance(button.background ? button.background.color : button.palette.button) < 0.179
                            ? "#ffffff" : "#000000"
                    }
                }
            }
        }
    }
}
