// Shared main of every test executable: the Qt application object exists before
// any test runs, on the offscreen platform unless the caller chose another. The
// offscreen screen is a common 1920 x 1080 one (Qt's own is 800 x 600), so that a
// window sized to fit its screen opens as on a desktop.
#include "platform/audio_module.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>

namespace {

// Qt splits the platform's arguments at ':', so a path with a drive letter
// (Windows) cannot be one: there the file is named relative to the working folder.
QString screenConfigPath()
{
    const QString name = QStringLiteral("orvane-tests-screen-%1.json").arg(QCoreApplication::applicationPid());
    const QString inTemp = QDir::temp().filePath(name);
    return inTemp.contains(QLatin1Char(':')) ? name : inTemp;
}

QByteArray offscreenPlatform()
{
    const QString config = screenConfigPath();
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return "offscreen";
    file.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    return "offscreen:configfile=" + QFile::encodeName(config);
}

}  // namespace

int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", offscreenPlatform());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane-tests"));
    // The audio module is built beside the program, not beside the tests.
    setAudioModuleFolders({QStringLiteral(ORVANE_AUDIO_MODULE_DIR)});
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(screenConfigPath());
    return result;
}
