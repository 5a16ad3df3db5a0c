#pragma once

#include <QStringList>

// One run of the local demo: finds the demo's keeper on the state folder
// ($KELO_DEMO_STATE_DIR, kept, or a new temporary one), or starts one, then
// starts the client in demo mode against the keeper's server with
// `clientArguments` and waits for it to end. A client that finds the demo's
// client running hands over to it (which brings its window forward) and
// ends; one that finds it quitting waits and runs in its place; the run says
// which.
//
// A run joins a running keeper only once it answers on its port: a keeper
// that is stopped, or killed but not yet wholly gone, answers nothing, and
// one that goes meanwhile, or as the joining run's client starts, leaves the
// folder to a new demo, which the run starts.
//
// The run itself ends nothing of a demo whose keeper runs and removes nothing:
// every client is recorded in the state folder before its program runs, and
// the keeper ends the demo once no recorded process runs. On a kept folder
// whose keeper has gone, the run first ends what that keeper left (its
// clients, which talk to no server, are asked to quit), says so and starts the
// demo anew. The run names the signal that killed its client, if one did. A
// signal that asks the run to end (SIGTERM, SIGINT, SIGHUP) is passed to its
// client as SIGTERM, which quits as its Quit does; a signal before the client
// has started starts no client. Returns the client's exit status, or 1 when
// the demo cannot be set up or was ended because its keeper was killed
// (which the run says), or 128 plus the signal's number when one stopped the
// run first.
int runDemo(const QStringList& clientArguments);
