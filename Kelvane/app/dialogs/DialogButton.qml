import QtQuick
import QtQuick.Controls

// A button of the dialogs of our own. Its label is black or white, whichever
// reads better on its face: the default button's face is dark in some
// palettes and light in others, and the style's text colour does not follow
// it. It never takes the keys from the list or the field.
Button {
    id: button

    // Relative luminance, as contrast is judged.
    function luminance(c) {
        function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }

    focusPolicy: Qt.NoFocus

    contentItem: Label {
        text: button.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: button.luminance(button.background ? button.background.color : button.palette.button) < 0.179 ? "#ffffff" : "#000000"
        opacity: button.enabled ? 1 : 0.45
    }
}
