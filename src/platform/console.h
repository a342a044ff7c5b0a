#pragma once
// The program's command line and its standard output before any window exists:
// --help, --version and the parse error. Text goes out so that the user can read
// it: UTF-8 bytes into a pipe, a file or a POSIX terminal, and, on Windows, the
// console's own wide-character writes when the output is a console (a console
// shows UTF-8 bytes in its code page, one wrong character per byte).
// Thread: the main thread, before the event loop starts.

#include <QString>
#include <QStringList>

// The program's arguments as the user gave them (on Windows from the wide
// command line, so that no character is lost to the code page).
QStringList programArguments(int argc, char** argv);

// Writes `text` to standard output and flushes it.
void writeStandardOutput(const QString& text);

// Standard output takes bytes as they are from now on: on Windows the C
// runtime would otherwise write every "\n" as "\r\n". Nothing to do on POSIX.
void useBinaryStandardOutput();
