import QtQuick
import Ombrix.Views

// The About window's whole content: the application's icon, name and
// version, what Ombrix is, and its privacy promises on a tinted card.
// 340 wide; the window takes its height from the content.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell

    implicitWidth: 340
    implicitHeight: content.implicitHeight + 2 * 22

    AboutModel {
        id: about

        objectName: "aboutModel"
    }

    // One privacy promise: a green check before its text, wrapping inside
    // the card's width.
    component PrivacyPoint: Item {
        id: point

        required property string text

        width: parent ? parent.width : implicitWidth
        implicitWidth: pointText.implicitWidth + 18
        implicitHeight: Math.max(12, pointText.implicitHeight)
        height: implicitHeight

        ProductSymbol {
            y: Math.max(0, (Math.min(pointText.implicitHeight, 15) - 12) / 2)
            name: "checkmark.circle.fill"
            size: 12
            // The system's green in its dark form.
            color: "#30D158"
        }
        PlainLabel {
            id: pointText

            objectName: "privacyPoint"
            x: 18
            width: point.width - 18
            text: point.text
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Column {
            id: content

            objectName: "aboutContent"
            x: 22
            y: 22
            width: root.width - 44
            spacing: 14

            // The icon, 8 more points below the window's top.
            Item {
                objectName: "appIcon"
                width: parent.width
                height: 8 + 96

                RoundedImage {
                    objectName: "appIconImage"
                    visible: about.hasIcon
                    x: (parent.width - width) / 2
                    y: 8
                    width: 96
                    height: 96
                    image: about.icon
                    Accessible.ignored: true
                }
                ProductSymbol {
                    objectName: "appIconSymbol"
                    visible: !about.hasIcon
                    x: (parent.width - width) / 2
                    y: 8 + (96 - 56) / 2
                    name: "film.stack"
                    size: 56
                    color: ProductStyle.theme.muted
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Ombrix"
                }
            }

            Column {
                width: parent.width
                spacing: 3

                PlainLabel {
                    objectName: "aboutName"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Ombrix"
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                }
                PlainLabel {
                    objectName: "aboutVersion"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: about.versionText
                    color: ProductStyle.theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }

            PlainLabel {
                objectName: "aboutDescription"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: about.description
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            Rectangle {
                objectName: "privacyCard"
                width: parent.width
                height: points.implicitHeight + 2 * 12
                radius: 8
                color: Qt.rgba(ProductStyle.theme.dim.r, ProductStyle.theme.dim.g, ProductStyle.theme.dim.b, 0.4 * 0.45)

                Column {
                    id: points

                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 6

                    PrivacyPoint {
                        text: "No accounts, ever"
                    }
                    PrivacyPoint {
                        text: "Network access only for app updates"
                    }
                    PrivacyPoint {
                        text: "No telemetry, analytics, or ads"
                    }
                    PrivacyPoint {
                        text: about.clipsStayLocal
                    }
                }
            }
        }
    }
}
