import QtQuick
import Ombrix.Views

// A symbol of the product's set, in the theme's text colour unless told
// otherwise: ProductSymbol { name: "checkmark.circle.fill"; color: theme.accent; size: 14 }
SymbolImage {
    color: ProductStyle.theme.text
}
