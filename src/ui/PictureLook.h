#pragma once

#include <QObject>

// Sets a property of an item that paints itself into one picture: when the
// value differs, it is stored, `changed` tells QML, and the picture is
// painted again. Nothing is repainted for a value that is already there.
template <typename Item, typename T>
void changeLook(Item& item, T& member, const T& value, void (Item::*changed)())
{
    if (member == value)
        return;
    member = value;
    Q_EMIT (item.*changed)();
    item.update();
}
