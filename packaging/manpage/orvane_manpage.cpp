// Writes the manual page of orvane: a roff template whose option section is
// filled from the program's own option table, so the page cannot drift from
// what the parser accepts.
//
//   orvane-manpage TEMPLATE OUTPUT VERSION DATE

#include "app/command_line.h"

#include <QFile>
#include <QString>
#include <cstdio>

namespace {

// Plain text as roff: backslashes and hyphens are escaped, and a line may not
// begin with a control character.
QString roffText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    if (escaped.startsWith(QLatin1Char('.')) || escaped.startsWith(QLatin1Char('\'')))
        escaped.prepend(QStringLiteral("\\&"));
    return escaped;
}

QString optionSection()
{
    QStringList lines;
    for (const OptionSpec& option : commandLineOptions()) {
        QString names;
        if (option.shortName)
            names = QStringLiteral("\\fB%1\\fR, ").arg(roffText(QLatin1Char('-') + QLatin1String(option.shortName)));
        names += QStringLiteral("\\fB%1\\fR").arg(roffText(QStringLiteral("--") + QLatin1String(option.longName)));
        if (option.takesValue)
            names += QStringLiteral(" \\fIvalue\\fR");
        lines << QStringLiteral(".TP") << names << roffText(QString::fromUtf8(option.help));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: orvane-manpage TEMPLATE OUTPUT VERSION DATE\n");
        return 2;
    }
    QFile templateFile(QString::fromLocal8Bit(argv[1]));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "orvane-manpage: cannot read %s\n", argv[1]);
        return 1;
    }
    QString page = QString::fromUtf8(templateFile.readAll());
    page.replace(QStringLiteral("@OPTIONS@"), optionSection());
    page.replace(QStringLiteral("@PARSE_ERROR_STATUS@"), QString::number(kExitParseError));
    page.replace(QStringLiteral("@VERSION@"), QString::fromLocal8Bit(argv[3]));
    page.replace(QStringLiteral("@DATE@"), QString::fromLocal8Bit(argv[4]));

    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(page.toUtf8()) < 0) {
        std::fprintf(stderr, "orvane-manpage: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
