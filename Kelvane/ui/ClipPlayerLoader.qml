import QtQuick
import Ombrix.Views

// The root of a "player" window: the editor for the clip at `url`, or, while
// there is none to show, a notice that lists the folder again once. Which one
// shows follows the library's list and the file (ListedClip): a clip shown
// stays while its file does, also after the clips folder changed.
Item {
    id: root

    required property AppModel appModel
    required property ShellContext shell
    required property url url

    implicitWidth: 900
    implicitHeight: 560

    ListedClip {
        id: listedClip
        model: root.appModel
        url: root.url
    }

    // The window is named after the clip.
    Binding {
        target: root.Window.window
        when: root.Window.window !== null && player.item !== null
        property: "title"
        value: player.item ? player.item.title : ""
    }

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        // Keyed by the URL alone: another clip is another editor.
        Loader {
            id: player

            objectName: "playerLoader"
            anchors.fill: parent
            active: listedClip.isAvailable && root.url.toString() !== ""
            sourceComponent: ClipPlayerView {
                appModel: root.appModel
                shell: root.shell
                clipUrl: root.url
                embedded: false
            }
        }

        Loader {
            objectName: "unavailableLoader"
            anchors.fill: parent
            active: !listedClip.isAvailable && root.url.toString() !== ""
            sourceComponent: EmptyStateView {
                objectName: "clipUnavailable"
                symbol: "film.slash"
                title: "Clip Unavailable"
                message: "It may have been moved, renamed, or deleted."
                // One refresh each time the notice shows: it may bring the clip in.
                Component.onCompleted: listedClip.refreshLibrary()
            }
        }
    }
}
