#pragma once

#include "DemoState.h"

#include <QList>

#include <chrono>
#include <functional>

// How the demo's processes are ended: by its keeper as the demo ends, by the
// keeper's warden once the keeper is killed, and by a run that finds clients
// of a demo whose keeper has gone. Only processes that run as this user are
// signalled (see ProcessIdentity).

// How long the recorded processes have to quit once asked (a client's quit
// waits 5 s at most for a connect to end), and a provider to end after
// SIGTERM, before they are killed.
inline constexpr std::chrono::seconds kClientGrace{10};
inline constexpr std::chrono::seconds kProviderGrace{3};

// Sends `signalNumber` to each of `processes` that still runs as named.
void signalEach(const QList<ProcessIdentity>& processes, int signalNumber);

// Ends `processes`: SIGTERM, and SIGKILL for those still there after `grace`
// (a stopped process takes no SIGTERM until it goes on).
void endProcesses(const QList<ProcessIdentity>& processes, std::chrono::milliseconds grace);

// Ends the demo's tunnels: the stand-in provider's processes for a socket in
// the demo's runtime folder, whichever client started them.
void endProviders(const DemoState& state);

// Ends what is left of the demo on `state` once its keeper has gone, with
// demo.lock held: demo.end says that its keeper was killed, its server's
// port goes, its recorded processes are asked to quit as their own Quit does
// (and killed when still there after kClientGrace), and its tunnels end.
// A caller without demo.lock passes `taken`, which tells whether a new
// keeper has taken the folder meanwhile: nothing more is ended once it has.
void endKeeperlessDemo(const DemoState& state, const std::function<bool()>& taken = {});
