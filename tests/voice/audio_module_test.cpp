// The system's recorder and player when their audio module cannot be used: the
// first recording or playback fails with a reason, nothing crashes, and the
// module is looked for again once its folders change.
#include "platform/audio_module.h"

#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "platform/audio_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct BrokenModule {
    const char* name;
    QByteArray contents;  // empty: no module file at all
};

void PrintTo(const BrokenModule& module, std::ostream* out) { *out << module.name; }

class UnusableAudioModule : public ::testing::TestWithParam<BrokenModule> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folders = audioModuleFolders();
        const QString moduleName = QFileInfo(loadedModulePath()).fileName();
        if (!GetParam().contents.isEmpty()) {
            QFile file(m_dir.filePath(moduleName));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(GetParam().contents);
        }
        setAudioModuleFolders({m_dir.path()});
    }
    void TearDown() override { setAudioModuleFolders(m_folders); }

    // The file name of the real module, from the build's folder.
    QString loadedModulePath() const
    {
        for (const QString& folder : m_folders) {
            for (const QFileInfo& entry : QDir(folder).entryInfoList({QStringLiteral("orvane-audio.*")}, QDir::Files))
                return entry.filePath();
        }
        return QStringLiteral("orvane-audio.so");
    }

    QTemporaryDir m_dir;
    QStringList m_folders;
};

TEST_P(UnusableAudioModule, RecorderAndPlayerFailWithAReason)
{
    const Result<const AudioModuleEntry*> loaded = loadAudioModule();
    ASSERT_FALSE(loaded.ok());
    EXPECT_FALSE(loaded.error().isEmpty());

    const std::unique_ptr<AudioRecorder> recorder = createSystemAudioRecorder();
    const Status started = recorder->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), AudioRecorder::kNoAudioSystem);
    recorder->stop();

    const std::unique_ptr<AudioPlayer> player = createSystemAudioPlayer();
    EXPECT_FALSE(player->play(m_dir.filePath(QStringLiteral("any.wav"))).ok());
    EXPECT_EQ(player->state(), AudioPlayer::State::stopped);
    EXPECT_FALSE(player->pause().ok());
    EXPECT_FALSE(player->resume().ok());
    EXPECT_TRUE(player->stop().ok());
}

INSTANTIATE_TEST_SUITE_P(Modules, UnusableAudioModule,
                         ::testing::Values(BrokenModule{"Missing", {}},
                                           BrokenModule{"NotALibrary", QByteArray("#!/bin/sh\necho not a module\n")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioModule, LoadsFromTheBuildFolderAndOffersBothFactories)
{
    const Result<const AudioModuleEntry*> loaded = loadAudioModule();
    ASSERT_TRUE(loaded.ok()) << loaded.error().toStdString();
    EXPECT_EQ(loaded.value()->version, AudioModuleEntry::kVersion);
    EXPECT_NE(loaded.value()->createOutput, nullptr);
    EXPECT_NE(loaded.value()->createInput, nullptr);
}

}  // namespace
