/*
 * Picks a device card's badge, checking the current machine before activity, and lets only an
 * active slot be released; a missing last-seen becomes empty.
 */
#include "DeviceCard.h"

DeviceCardValues DeviceCardValues::of(const ClientDeviceItem& device)
{
    DeviceCardValues values;
    if (device.isCurrent)
        values.kind = Kind::thisDevice;
    else if (device.active)
        values.kind = Kind::otherDevice;
    else
        values.kind = Kind::freeKey;
    values.canRelease = device.active;
    values.lastSeen = device.lastSeenAt.value_or(QString());
    return values;
}
