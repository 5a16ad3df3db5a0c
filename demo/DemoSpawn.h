#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

#include <sys/types.h>

// Arguments or environment entries as the exec family takes them.
class CStrings {
public:
    explicit CStrings(const QStringList& texts);
    char* const* data() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
};

// Starts the program that `arguments` names first in a session of its own, so
// that nothing meant for the starter's terminal or process group reaches it,
// with no signal blocked and SIGTERM, SIGINT, SIGHUP and SIGPIPE at their
// defaults. Its standard input is the descriptor `input` and its standard
// output and error are `output`, each /dev/null when -1. Sets `process` and
// returns 0, or returns the error.
int startInSession(const QStringList& arguments, int input, int output, pid_t& process);

// This program's own path, for the processes of the demo it starts.
QString demoProgram();
