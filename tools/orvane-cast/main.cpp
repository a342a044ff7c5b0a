// orvane-cast: turns an Orvane audit session file into an asciicast v2
// recording that any asciicast player can show.

#include "platform/console.h"
#include "services/audit/asciicast_writer.h"
#include "services/audit/audit_session_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

void report(const QString& text) { std::fprintf(stderr, "orvane-cast: %s\n", qPrintable(text)); }

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-cast"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the terminal of an Orvane audit session (the engineer's shell, or Pelko's commands) "
                       "as an asciicast v2 recording, to OUT or to standard output. Lines of the audit file that "
                       "cannot be shown are skipped and counted on standard error."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("AUDIT_FILE"), QStringLiteral("An audit session file (.jsonl)."));
    parser.addPositionalArgument(QStringLiteral("OUT"),
                                 QStringLiteral("The recording to write (.cast); - or none: "
                                                "standard output."),
                                 QStringLiteral("[OUT]"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.size() > 2) {
        report(QStringLiteral("expected AUDIT_FILE [OUT]; see --help"));
        return 2;
    }
    const Result<AuditSessionIndex> index = AuditSessionFile::index(args[0]);
    if (!index) {
        report(index.error());
        return 1;
    }
    if (index.value().replay == AuditReplayKind::None)
        report(QStringLiteral("%1 holds no terminal output").arg(args[0]));

    const bool toStdout = args.size() < 2 || args[1] == QLatin1String("-");
    QFile standardOutput;
    QSaveFile file(toStdout ? QString() : args[1]);
    QIODevice* out = &file;
    if (toStdout) {
        useBinaryStandardOutput();  // the recording's bytes, not a text stream's
        if (!standardOutput.open(stdout, QIODevice::WriteOnly))
            return 1;
        out = &standardOutput;
    } else if (!file.open(QIODevice::WriteOnly)) {
        report(QStringLiteral("cannot write %1: %2").arg(args[1], file.errorString()));
        return 1;
    }
    const Result<AsciicastWriter::Outcome> written = AsciicastWriter::write(index.value(), *out);
    if (!written) {
        report(written.error());
        return 1;
    }
    if (!toStdout && !file.commit()) {
        report(QStringLiteral("cannot write %1: %2").arg(args[1], file.errorString()));
        return 1;
    }
    if (const QString skipped = written.value().skipped.describe(); !skipped.isEmpty())
        report(skipped);
    return 0;
}
