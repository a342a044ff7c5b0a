#pragma once
// Stops and resumes reading of the network sockets beneath a Qt socket object
// (a QWebSocket, a QTcpSocket, a QSslSocket), so that incoming bytes stay with
// the system, whose receive window then closes on the sender. Qt offers no
// public switch for this: its socket engine watches each socket through a read
// notifier, on POSIX a poll descriptor and on Windows a window message
// subscription (WSAAsyncSelect), and that notifier, a descendant of the socket
// object, is what is switched. Nothing is lost: switching reading on again lets
// the waiting bytes be read as after any other arrival.
// Thread: the thread the socket object lives on.

class QObject;

// Switches reading of every socket below `socketObject` off or on; writes are
// not affected. Sockets that come into being later (a connection under way)
// start with reading on.
void setSocketReading(QObject& socketObject, bool reading);
