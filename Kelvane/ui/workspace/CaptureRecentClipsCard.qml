import QtQuick
import Ombrix.Views

// Placeholder until the card itself arrives.
ProductCard {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    property bool isGameOverlay: false
    signal openLibrary()
    signal openEditor(url url)

    PlainLabel {
        text: "CaptureRecentClipsCard"
    }
}
