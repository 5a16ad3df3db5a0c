#pragma once

#include "AccountModels.h"

#include <QString>

// What a device card shows of one device slot of the account.
struct DeviceCardValues {
    // The card's badge.
    enum class Kind {
        thisDevice,  // the slot of this machine, active or not
        otherDevice, // another device that holds its slot
        freeKey,     // another device whose slot is free
    };

    Kind kind = Kind::freeKey;
    // Only an active slot can be released.
    bool canRelease = false;
    // The last-seen text as the backend sent it; empty when there is none.
    QString lastSeen;

    static DeviceCardValues of(const ClientDeviceItem& device);
};
