import QtQuick
import Ombrix.Views

// Placeholder until the card itself arrives.
ProductCard {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    // The buffer's share of the replay length, 0 to 1.
    property real fill: 0
    // The capture-source controls, placed inside the hero.
    property Component targetControls

    PlainLabel {
        text: "CaptureHeroCard"
    }
}
