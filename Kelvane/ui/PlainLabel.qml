import QtQuick
import Ombrix.Views

// Text that may come from outside (names, paths, messages): never read as
// markup. The product's font at the base size, the theme's text colour.
Text {
    textFormat: Text.PlainText
    color: ProductStyle.theme.text
    font.family: ProductStyle.theme.fontFamily
    font.pixelSize: 13
}
