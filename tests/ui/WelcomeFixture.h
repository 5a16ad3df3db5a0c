#pragma once

// What the welcome-screen tests share: frozen client time and a signed-out
// start (the harness already points the app at the loopback backend).
#include "UiHarness.h"

// Client time moves only when a test advances it, so that the banner's
// auto-hide never takes an error away while a test looks at it.
inline UiHarness::Options frozenTime()
{
    UiHarness::Options options;
    options.virtualClock = true;
    return options;
}

// Starts the app signed out and waits for its start-up sequence.
inline bool startSignedOut(UiHarness& ui)
{
    return ui.start() && ui.waitForStartup();
}
