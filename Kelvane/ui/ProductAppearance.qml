import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// The look of a window, wrapped around its root's content: the palette and
// density of the stored appearance for every view below (ProductStyle.theme),
// the fixed-width font and a dark palette for stock controls, the background
// filling the window. Follows the model's appearance as it changes.
Control {
    id: root

    // The model whose stored appearance applies; none: Pine, comfortable.
    property AppModel appModel
    readonly property ProductTheme theme: productTheme

    ProductStyle.theme: productTheme

    padding: 0
    font.family: productTheme.fontFamily
    font.pixelSize: 13

    // Stock controls (text fields, menus, combo boxes, lists) read these.
    // Selection and highlighted rows take the deep accent under the light
    // text, so both stay readable.
    palette.window: productTheme.background
    palette.windowText: productTheme.text
    palette.base: productTheme.field
    palette.alternateBase: productTheme.panel
    palette.text: productTheme.text
    palette.placeholderText: productTheme.dim
    palette.button: productTheme.raised
    palette.buttonText: productTheme.text
    palette.brightText: productTheme.text
    palette.toolTipBase: productTheme.raised
    palette.toolTipText: productTheme.text
    palette.light: productTheme.raised
    palette.midlight: productTheme.line
    palette.mid: productTheme.lineStrong
    palette.dark: productTheme.accentDeep
    palette.shadow: "#000000"
    palette.highlight: productTheme.accentDeep
    palette.highlightedText: productTheme.text
    palette.link: productTheme.accent
    palette.linkVisited: productTheme.accent
    palette.disabled.windowText: productTheme.dim
    palette.disabled.text: productTheme.dim
    palette.disabled.buttonText: productTheme.dim

    background: Rectangle {
        color: productTheme.background
    }

    ProductTheme {
        id: productTheme
        appModel: root.appModel
    }
}
