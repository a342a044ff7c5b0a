#pragma once
// The five options of the program, their help listing and parse errors. Parsing
// is a pure function of the argument list; main() prints and exits.

#include "models/startup_values.h"

#include <QString>
#include <QStringList>

struct CommandLine {
    StartupValues values;
    bool insecure = false;  // --insecure: accept any server certificate
};

struct CommandLineOutcome {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    CommandLine commandLine;  // for Run
    QString problem;          // for Error: the option parser's description
};

// `arguments` starts with the program name, as argv does.
CommandLineOutcome parseCommandLine(const QStringList& arguments);

// What is printed, one entry per console call (each call ends with a line break).
QStringList helpOutput();
QStringList parseErrorOutput(const QString& problem);
// The three-column option listing, one line per option.
QString optionListing();

constexpr int kExitParseError = 2;
