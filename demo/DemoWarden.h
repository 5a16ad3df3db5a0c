#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// The keeper's warden: a process of its own, in a session of its own, that
// the keeper starts as it sets the demo up and that outlives a keeper that is
// killed outright. The keeper holds the only writing end of a pipe that is
// the warden's standard input: a keeper that ends by itself writes a byte
// first, and the warden ends with nothing to do; a killed keeper leaves the
// warden the pipe's end alone. The warden then ends the demo as its keeper
// would have: its clients are asked to quit (and killed 10 s later), its
// tunnel providers end, its server's port goes, and a temporary folder is
// removed. Nothing of a demo outlives both its keeper and its last client.
//
// This is the keeper's side; a keeper's warden that is killed is replaced.
class Warden {
public:
    Warden() = default;
    // Tells the warden that the keeper ends by itself.
    ~Warden();
    Warden(const Warden&) = delete;
    Warden& operator=(const Warden&) = delete;

    // Starts the warden of the demo on `folder` (a temporary one is removed
    // at its end); why it could not, or nothing.
    std::optional<QString> start(const QString& folder, bool temporary);
    // Whether the warden has ended; one that has is reaped and forgotten.
    bool hasEnded();

private:
    pid_t m_process = 0;
    int m_link = -1;
};

// The warden's own process ("kelo-demo --warden FOLDER --kept|--temporary",
// as a keeper starts it): waits for its keeper to end and, when the keeper
// was killed, ends the demo. What it says goes to the folder's server.log.
// Returns the exit status.
int wardDemo(const QString& folder, bool temporary);
