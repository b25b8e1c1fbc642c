import QtQuick
import QtQuick.Controls.Basic
import Ombrix.Views

// Every piece of the kit on one page, for a person to look at.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    required property var symbolNames
    required property var sampleImage

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Column {
            id: page

            anchors.fill: parent
            anchors.margins: 20
            spacing: ProductStyle.theme.spacing

            ProductPageHeading {
                objectName: "galleryHeading"
                width: parent.width
                title: "Kit · " + ProductStyle.theme.name
                subtitle: "Cards, buttons, the eyebrow, the heading, every symbol, the empty state and a rounded image, in the "
                    + (ProductStyle.theme.compact ? "compact" : "comfortable") + " density. This line is long on purpose, so it wraps."
            }

            Row {
                width: parent.width
                spacing: 12

                ProductCard {
                    objectName: "defaultCard"
                    width: (parent.width - 12) * 0.56

                    Column {
                        spacing: 12

                        ProductEyebrow {
                            text: "Custom colors"
                        }
                        PlainLabel {
                            width: parent.width
                            text: "A card with the density's padding (" + ProductStyle.theme.cardPadding + " px)."
                            wrapMode: Text.Wrap
                        }
                        Row {
                            spacing: 8

                            ProductButton {
                                kind: ProductButton.Primary
                                text: "Use custom theme"
                            }
                            ProductButton {
                                kind: ProductButton.Secondary
                                text: "Reset custom colors"
                            }
                        }
                        Row {
                            spacing: 8

                            ProductButton {
                                kind: ProductButton.Primary
                                text: "Disabled"
                                enabled: false
                            }
                            ProductButton {
                                kind: ProductButton.Secondary
                                text: "Disabled"
                                enabled: false
                            }
                            ProductButton {
                                kind: ProductButton.Primary
                                text: "Pressed"
                                down: true
                            }
                        }
                    }
                }

                ProductCard {
                    objectName: "paddedCard"
                    width: (parent.width - 12) * 0.44
                    padding: 8

                    Column {
                        spacing: 10

                        ProductEyebrow {
                            text: "Padding 8 · stock controls"
                        }
                        TextField {
                            width: 200
                            placeholderText: "#RRGGBB"
                        }
                        TextField {
                            width: 200
                            text: "#28684E selected"
                            Component.onCompleted: select(0, 7)
                        }
                        ComboBox {
                            width: 200
                            model: ["Comfortable", "Compact"]
                        }
                        ItemDelegate {
                            width: 200
                            text: "Highlighted row"
                            highlighted: true
                        }
                        Row {
                            spacing: 12

                            RoundedImage {
                                objectName: "galleryImage"
                                width: 112
                                height: 63
                                radius: 8
                                image: root.sampleImage
                            }
                            Rectangle {
                                width: 112
                                height: 63
                                radius: 8
                                color: ProductStyle.theme.field

                                ProductSymbol {
                                    anchors.centerIn: parent
                                    name: "film"
                                    size: 22
                                    color: ProductStyle.theme.dim
                                }
                            }
                        }
                    }
                }
            }

            ProductCard {
                width: parent.width

                Column {
                    spacing: 10

                    ProductEyebrow {
                        text: "Symbols (" + root.symbolNames.length + ")"
                    }
                    Grid {
                        columns: 8
                        columnSpacing: 4
                        rowSpacing: 6

                        Repeater {
                            model: root.symbolNames

                            Column {
                                required property string modelData

                                width: (page.width - 2 * ProductStyle.theme.cardPadding - 28) / 8
                                spacing: 3

                                ProductSymbol {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: parent.modelData
                                    size: 20
                                }
                                PlainLabel {
                                    width: parent.width
                                    text: parent.modelData
                                    color: ProductStyle.theme.muted
                                    font.pixelSize: 8
                                    horizontalAlignment: Text.AlignHCenter
                                    elide: Text.ElideMiddle
                                }
                            }
                        }
                    }
                }
            }

            ProductCard {
                width: parent.width

                EmptyStateView {
                    height: 150
                    symbol: "film.stack"
                    title: "No Clips Yet"
                    message: "Save a replay and it shows up here."
                }
            }
        }
    }
}
