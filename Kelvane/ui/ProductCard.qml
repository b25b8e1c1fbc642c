import QtQuick
import Ombrix.Views

// A panel on the window: one content item at the card's inner width and
// leading edge, inset by `padding` when given (0: none), else by the
// density's card padding; panel fill, 3-px corners, a 1-px line border
// inside the edge.
Item {
    id: root

    // Undefined: the density's card padding.
    property var padding
    default property Item content
    readonly property real inset: root.padding === undefined || root.padding === null ? ProductStyle.theme.cardPadding : root.padding

    implicitWidth: (root.content ? root.content.implicitWidth : 0) + 2 * root.inset
    implicitHeight: (root.content ? root.content.height : 0) + 2 * root.inset

    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 3
        color: ProductStyle.theme.panel
        border.color: ProductStyle.theme.line
        border.width: 1
    }

    Binding {
        target: root.content
        property: "parent"
        value: root
        when: root.content !== null
    }
    Binding {
        target: root.content
        property: "x"
        value: root.inset
        when: root.content !== null
    }
    Binding {
        target: root.content
        property: "y"
        value: root.inset
        when: root.content !== null
    }
    Binding {
        target: root.content
        property: "width"
        value: root.width - 2 * root.inset
        when: root.content !== null
    }
}
