import QtQuick
import Ombrix.Views

// The poster of one clip at the size its host gives it, on a faint rounded
// tile, with the "film" symbol while it loads or when there is none. The
// poster comes from the clip store through "image://poster/"; a new clip
// (a rename) loads into the second image while the first one stays on
// screen, and the two swap once the new one has arrived.
Item {
    id: root

    // A Clip as the store lists it.
    required property var clip

    // The file's size and date ride along, so a clip whose file changed
    // (one listed before it was complete) is asked for again.
    readonly property string posterSource: root.clip && root.clip.url.toString() !== ""
        ? "image://poster/" + encodeURIComponent(root.clip.url.toString()) + "?radius=" + 4 * Screen.devicePixelRatio
            + "&size=" + root.clip.fileSize + "&date=" + root.clip.createdAt.valueOf()
        : ""
    // The index of the image on screen; -1 before the first answer.
    property int shown: -1
    readonly property Image shownImage: root.shown === 0 ? first : root.shown === 1 ? second : null
    readonly property bool hasPoster: root.shownImage !== null && root.shownImage.status === Image.Ready
        && root.shownImage.implicitWidth > 0

    implicitWidth: 56
    implicitHeight: 32

    function load() {
        const target = root.shown === 0 ? second : first
        target.requested = root.posterSource
        target.source = root.posterSource
    }

    function arrived(index, image) {
        // A url reads back normalised: compare what was asked for.
        if (image.requested !== root.posterSource || root.posterSource === "")
            return
        const previous = root.shownImage
        root.shown = index
        if (previous !== null && previous !== image) {
            previous.requested = ""
            previous.source = ""
        }
    }

    onPosterSourceChanged: root.load()
    Component.onCompleted: root.load()

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: Qt.rgba(ProductStyle.theme.text.r, ProductStyle.theme.text.g, ProductStyle.theme.text.b, 0.08)
    }

    ProductSymbol {
        objectName: "thumbnailPlaceholder"
        anchors.centerIn: parent
        name: "film"
        size: Math.min(root.width, root.height) * 0.3
        width: size
        height: size
        color: ProductStyle.theme.dim
        opacity: root.hasPoster ? 0 : 1
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 200
                easing.type: Easing.OutQuad
            }
        }
    }

    Image {
        id: first

        property string requested

        objectName: "thumbnailImageA"
        anchors.fill: parent
        asynchronous: true
        cache: false
        sourceSize: Qt.size(Math.ceil(root.width), Math.ceil(root.height))
        opacity: root.shown === 0 && root.hasPoster ? 1 : 0
        visible: opacity > 0
        onStatusChanged: {
            if (status === Image.Ready || status === Image.Error)
                root.arrived(0, first)
        }

        Behavior on opacity {
            NumberAnimation {
                duration: 200
                easing.type: Easing.OutQuad
            }
        }
    }

    Image {
        id: second

        property string requested

        objectName: "thumbnailImageB"
        anchors.fill: parent
        asynchronous: true
        cache: false
        sourceSize: Qt.size(Math.ceil(root.width), Math.ceil(root.height))
        opacity: root.shown === 1 && root.hasPoster ? 1 : 0
        visible: opacity > 0
        onStatusChanged: {
            if (status === Image.Ready || status === Image.Error)
                root.arrived(1, second)
        }

        Behavior on opacity {
            NumberAnimation {
                duration: 200
                easing.type: Easing.OutQuad
            }
        }
    }
}
