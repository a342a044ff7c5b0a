// Windows: the UUID property of Win32_ComputerSystemProduct, asked of
// PowerShell without a shell around it.

#include "platform/hardware_id.h"

#include <QProcess>

namespace {

class PowerShellHardwareIdReader final : public HardwareIdReader {
public:
    Result<QString> readHardwareId() override
    {
        constexpr int kWaitMs = 30000;
        QProcess shell;
        shell.setProgram(QStringLiteral("powershell"));
        shell.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                            QStringLiteral("(Get-WmiObject -Class Win32_ComputerSystemProduct).UUID")});
        shell.setStandardInputFile(QProcess::nullDevice());
        shell.start();
        if (!shell.waitForStarted(kWaitMs))
            return Error{kPrefix + shell.errorString()};
        if (!shell.waitForFinished(kWaitMs)) {
            shell.kill();
            shell.waitForFinished(kWaitMs);
            return Error{kPrefix + shell.errorString()};
        }
        const QString errors = QString::fromLocal8Bit(shell.readAllStandardError());
        if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
            return Error{kPrefix + errors};
        return QString::fromLocal8Bit(shell.readAllStandardOutput()).trimmed();
    }

private:
    inline static const QString kPrefix = QStringLiteral("无法读取Windows BIOS UUID: ");
};

}  // namespace

std::unique_ptr<HardwareIdReader> createSystemHardwareIdReader()
{
    return std::make_unique<PowerShellHardwareIdReader>();
}
