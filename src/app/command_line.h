#pragma once
// The program's options, their help listing and parse errors. Parsing is a pure
// function of the argument list; main() prints and exits. The option table is
// public so that the manual page is generated from it.

#include "models/startup_values.h"

#include <QString>
#include <QStringList>
#include <span>

struct CommandLine {
    StartupValues values;
    bool insecure = false;  // --insecure: accept any server certificate
};

struct CommandLineOutcome {
    enum class Kind { Run, Help, Version, Error };
    Kind kind = Kind::Run;
    CommandLine commandLine;  // for Run
    QString problem;          // for Error: the option parser's description
};

struct OptionSpec {
    const char* shortName;  // nullptr: long form only
    const char* longName;
    bool takesValue;
    const char* help;    // UTF-8
    bool inHelpListing;  // --version is accepted but not part of the help listing
};

// Every option the parser accepts, in the order of the help listing.
std::span<const OptionSpec> commandLineOptions();

// `arguments` starts with the program name, as argv does.
CommandLineOutcome parseCommandLine(const QStringList& arguments);

// What is printed, one entry per console call (each call ends with a line break).
QStringList helpOutput();
QStringList parseErrorOutput(const QString& problem);
// What --version prints: the program's name and `version`.
QStringList versionOutput(const QString& version);
// The three-column option listing, one line per listed option.
QString optionListing();

constexpr int kExitParseError = 2;
