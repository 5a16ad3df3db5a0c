#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port nothing listens on: bound once to learn a free number, then
// closed, so a connection to it is refused.
inline quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
