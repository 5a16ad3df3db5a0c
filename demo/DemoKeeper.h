#pragma once

#include "DemoState.h"

#include <QString>

#include <optional>

// The demo's keeper: one process, in a session of its own, that lives as
// long as the demo and alone ends it. It serves the demo account on a free
// loopback port and registers the stand-in tunnel provider in the state
// folder. Once none of the processes recorded in the folder runs (the runs
// that are starting and the clients), it ends the demo: it stops serving,
// ends the demo's tunnel providers (a provider that does not end within a
// few seconds of SIGTERM is killed) and removes a temporary state folder.
// Whatever ends the runs' scripts, the demo ends with its last client.
//
// SIGTERM, SIGINT or SIGHUP to the keeper ends the demo too: it asks the
// recorded processes to quit as their own Quit does, and kills those still
// there 10 seconds later. A keeper killed outright leaves that to the warden
// it starts as it sets the demo up (see DemoWarden.h).
struct KeeperOptions {
    // The kept state folder, or nothing for a new temporary one.
    std::optional<QString> folder;
    // The run that starts the keeper, recorded before anything else so that
    // the demo stays up while it starts its client.
    ProcessIdentity run;
};

// Runs the keeper to the demo's end. Until the demo is ready its standard
// output and error go to the run that started it: the reasons it cannot
// start, or the line "ready <port> <state folder>". From then on they go to
// "server.log" in the state folder. Returns the exit status.
int keepDemo(int argc, char** argv, const KeeperOptions& options);
