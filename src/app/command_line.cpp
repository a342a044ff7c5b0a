/*
 * Turns the command line into an outcome the caller can act on, and builds the texts for help,
 * parse errors and version. One static option table feeds the parser, the listing and the manual
 * page generator, so a new row reaches the parser and the page at once. Parsing reads values back
 * by long name, so renaming a row means changing its lookup too. Nothing here prints or exits.
 */
#include "app/command_line.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

// Declaration order is the order of the help listing.
const OptionSpec kOptions[] = {
    {"a", "access-code", true, "8位数字访问码（自动连接模式）", true},
    {"c", "connect", true, "后端服务器WebSocket URL（自动连接模式）", true},
    {"r", "reconnect", false, "启动后自动连接到已配置的后端服务器（MSI升级后重启专用）", true},
    {"k", "insecure", false, "允许不安全的HTTPS连接（跳过证书验证）", true},
    {"h", "help", false, "显示帮助信息", true},
    {nullptr, "version", false, "显示版本信息", false},
};

}  // namespace

std::span<const OptionSpec> commandLineOptions() { return kOptions; }

CommandLineOutcome parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    for (const OptionSpec& declared : kOptions) {
        QStringList names{QString::fromLatin1(declared.longName)};
        // Both names belong to one option, so a lookup of "connect" also finds -c.
        if (declared.shortName)
            names.prepend(QString::fromLatin1(declared.shortName));
        QCommandLineOption option(names, QString::fromUtf8(declared.help));
        // A value name is what makes Qt consume an argument; without it the option is a plain
        // flag.
        if (declared.takesValue)
            option.setValueName(QStringLiteral("value"));
        parser.addOption(option);
    }
    CommandLineOutcome outcome;
    // Unlike process(), parse() reports failure instead of exiting. It skips the first argument as
    // the program name.
    if (!parser.parse(arguments)) {
        outcome.kind = CommandLineOutcome::Kind::Error;
        outcome.problem = parser.errorText();
        return outcome;
    }
    // Help wins over version, and either returns before startup values are read.
    if (parser.isSet(QStringLiteral("help"))) {
        outcome.kind = CommandLineOutcome::Kind::Help;
        return outcome;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        outcome.kind = CommandLineOutcome::Kind::Version;
        return outcome;
    }
    StartupValues& values = outcome.commandLine.values;
    if (parser.isSet(QStringLiteral("access-code")))
        values.accessCode = parser.value(QStringLiteral("access-code"));
    if (parser.isSet(QStringLiteral("connect")))
        values.connectUrl = parser.value(QStringLiteral("connect"));
    values.autoReconnect = parser.isSet(QStringLiteral("reconnect"));
    outcome.commandLine.insecure = parser.isSet(QStringLiteral("insecure"));
    return outcome;
}

QString optionListing()
{
    // The longest listed name sets the column: "access-code" gives 11 + 2 = 13, padded to 17
    // below.
    int width = 0;
    for (const OptionSpec& declared : kOptions)
        if (declared.inHelpListing)
            width = std::max(width, int(qstrlen(declared.longName)) + 2);
    QStringList lines;
    for (const OptionSpec& declared : kOptions) {
        // Listed rows need a short name, since the next line adds it without a null check.
        if (!declared.inHelpListing)
            continue;
        const QString shortForm = QLatin1Char('-') + QLatin1String(declared.shortName) + QStringLiteral(", ");
        const QString longForm = QStringLiteral("--") + QLatin1String(declared.longName);
        lines << shortForm + longForm.leftJustified(width + 4) + QString::fromUtf8(declared.help);
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList helpOutput()
{
    return {QStringLiteral("Orvane — 远程IT支持桌面应用\n"), QStringLiteral("用法: orvane [选项]\n"), optionListing()};
}

QStringList parseErrorOutput(const QString& problem)
{
    return {QStringLiteral("参数错误: ") + problem, optionListing()};
}

QStringList versionOutput(const QString& version) { return {QStringLiteral("orvane ") + version}; }
