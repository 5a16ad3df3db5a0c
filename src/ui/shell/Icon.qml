import QtQuick
import Kelo.Ui

// A symbol by its name in the design (e.g. "shield.lefthalf.filled"), drawn
// with the nearest glyph of the icon font.
PlainText {
    id: icon
    property string symbol
    property real size: 16

    readonly property var glyphs: ({
        "shield": "shield",
        "lock.shield.fill": "gpp_good",
        "shield.lefthalf.filled": "shield",
        "slider.horizontal.3": "tune",
        "exclamationmark.triangle.fill": "warning",
        "xmark": "close",
        "xmark.circle.fill": "cancel",
        "power": "power_settings_new",
        "checkmark.circle.fill": "check_circle",
        "globe": "public",
        "chevron.right": "chevron_right",
        "chevron.down": "expand_more",
        "arrow.down.circle.fill": "download",
        "arrow.up.circle.fill": "upload",
        "network": "lan",
        "mappin.and.ellipse": "place",
        "key.fill": "vpn_key",
        "envelope.fill": "mail",
        "person.badge.plus": "person_add",
        "lock.rotation": "lock_reset",
        "paperplane.fill": "send",
        "checkmark.seal.fill": "verified",
        "sparkles": "auto_awesome",
        "bolt.fill": "bolt",
        "lock.fill": "lock",
        "desktopcomputer": "computer",
        "iphone": "smartphone",
        "doc.on.doc": "content_copy",
        "creditcard.fill": "credit_card",
        "calendar": "calendar_today",
        "rublesign.circle.fill": "payments",
        "person.2.fill": "group",
        "star.fill": "star",
        "rectangle.portrait.and.arrow.right": "logout",
        "gearshape.fill": "settings",
        "arrow.triangle.2.circlepath": "sync",
        "info.circle": "info",
        "pencil": "edit",
        "trash": "delete",
        "plus": "add",
        "link": "link",
        "checkmark": "check",
        "gift.fill": "redeem",
        "crown.fill": "workspace_premium",
        "wifi": "wifi",
        "speedometer": "speed",
        "person.badge.key.fill": "badge",
        "location.fill": "near_me",
        "gearshape.2.fill": "settings_suggest"
    })

    text: glyphs[symbol] !== undefined ? glyphs[symbol] : "help"
    font.family: Theme.iconFont
    font.pixelSize: size
    color: Theme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
