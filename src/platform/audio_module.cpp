#include "platform/audio_module.h"

#include "platform/audio_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#ifndef ORVANE_AUDIO_MODULE_FILE
#error "ORVANE_AUDIO_MODULE_FILE names the audio module's file"
#endif
#ifndef ORVANE_AUDIO_MODULE_INSTALL_DIR
#error "ORVANE_AUDIO_MODULE_INSTALL_DIR names the module's folder relative to the program's"
#endif

namespace {

struct ModuleState {
    QMutex mutex;
    std::optional<QStringList> folders;
    std::optional<Result<const AudioModuleEntry*>> loaded;
};

ModuleState& state()
{
    static ModuleState instance;
    return instance;
}

QStringList defaultFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList folders{programFolder};
    const QString installed = QStringLiteral(ORVANE_AUDIO_MODULE_INSTALL_DIR);
    if (!installed.isEmpty())
        folders.append(QDir::cleanPath(programFolder + QLatin1Char('/') + installed));
    return folders;
}

Result<const AudioModuleEntry*> load(const QStringList& folders)
{
    const QString fileName = QStringLiteral(ORVANE_AUDIO_MODULE_FILE);
    QStringList tried;
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        if (!QFileInfo::exists(path)) {
            tried.append(path);
            continue;
        }
        // Never unloaded: the sound system's own threads may still run in it at exit.
        QLibrary library(path);
        if (!library.load())
            return Error{QStringLiteral("the audio module %1 cannot be loaded: %2").arg(path, library.errorString())};
        using EntryFunction = const AudioModuleEntry* (*)();
        const auto entry = reinterpret_cast<EntryFunction>(library.resolve(ORVANE_AUDIO_MODULE_ENTRY));
        const AudioModuleEntry* table = entry ? entry() : nullptr;
        if (table == nullptr || table->version != AudioModuleEntry::kVersion)
            return Error{QStringLiteral("%1 is not this program's audio module").arg(path)};
        return table;
    }
    return Error{QStringLiteral("the audio module is missing (looked for %1)").arg(tried.join(QStringLiteral(", ")))};
}

}  // namespace

Result<const AudioModuleEntry*> loadAudioModule()
{
    ModuleState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.loaded)
        s.loaded = load(s.folders.value_or(defaultFolders()));
    return *s.loaded;
}

QStringList audioModuleFolders()
{
    ModuleState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.folders.value_or(defaultFolders());
}

void setAudioModuleFolders(const QStringList& folders)
{
    ModuleState& s = state();
    QMutexLocker lock(&s.mutex);
    s.folders = folders;
    s.loaded.reset();
}
