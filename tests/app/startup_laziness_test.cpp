// What the program leaves for later: started as a user starts it, once its
// window is shown it has loaded neither the sound system, nor the image format
// plugins, nor OpenSSL, nor started OpenSSL (it reads its configuration when it does).
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN

// One start of the program in a fresh home, watched from before it starts
// until its window has been painted.
class ShownProgram {
public:
    ShownProgram()
    {
        QFile config(m_home.path() + QStringLiteral("/openssl.cnf"));
        if (config.open(QIODevice::WriteOnly))
            config.write("# read by OpenSSL when it starts\n");
        config.close();
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0)
            m_watch = inotify_add_watch(m_inotify, QFile::encodeName(config.fileName()).constData(), IN_OPEN);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ORVANE_REPORT_SHOWN"), QStringLiteral("1"));
        environment.insert(QStringLiteral("OPENSSL_CONF"), config.fileName());
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(ORVANE_BINARY), QStringList{});
        if (!m_process.waitForStarted(60000))
            return;
        QByteArray output;
        while (!output.contains("shown\n") && m_process.waitForReadyRead(60000))
            output += m_process.readAllStandardOutput();
        m_shown = output.contains("shown\n");
        QFile maps(QStringLiteral("/proc/%1/maps").arg(m_process.processId()));
        if (maps.open(QIODevice::ReadOnly))
            m_mapped = maps.readAll();
        char events[4096];
        m_configOpened = m_inotify >= 0 && read(m_inotify, events, sizeof events) > 0;
    }

    ~ShownProgram()
    {
        m_process.kill();
        m_process.waitForFinished(60000);
        if (m_inotify >= 0)
            close(m_inotify);
    }

    bool shown() const { return m_shown; }
    bool watching() const { return m_watch >= 0; }
    const QByteArray& mapped() const { return m_mapped; }
    bool configOpened() const { return m_configOpened; }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    int m_inotify = -1;
    int m_watch = -1;
    bool m_shown = false;
    bool m_configOpened = false;
    QByteArray m_mapped;
};

#endif

struct Deferred {
    const char* library;
    const char* until;
};

void PrintTo(const Deferred& deferred, std::ostream* out) { *out << deferred.library; }

class StartedProgram : public testing::TestWithParam<Deferred> {
protected:
#ifndef Q_OS_WIN
    // One start serves every row.
    static void SetUpTestSuite() { s_program = new ShownProgram; }
    static void TearDownTestSuite()
    {
        delete s_program;
        s_program = nullptr;
    }
    static ShownProgram* s_program;
#endif
};

#ifndef Q_OS_WIN
ShownProgram* StartedProgram::s_program = nullptr;
#endif

TEST_P(StartedProgram, ShowsItsWindowWithoutLoading)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "reads the program's mappings from /proc";
#else
    ASSERT_TRUE(s_program->shown()) << s_program->errors().toStdString();
    ASSERT_TRUE(s_program->mapped().contains("libQt6Widgets")) << "not the program's mappings";
    EXPECT_FALSE(s_program->mapped().contains(GetParam().library))
        << GetParam().library << " is loaded before " << GetParam().until;
#endif
}

INSTANTIATE_TEST_SUITE_P(Deferred, StartedProgram,
                         testing::Values(Deferred{"libQt6Multimedia", "the first recording or playback"},
                                         Deferred{"orvane-audio", "the first recording or playback"},
                                         Deferred{"libpulse", "the first recording or playback"},
                                         // The window's images are PNGs, which Qt decodes itself.
                                         Deferred{"libqjpeg", "any image needs it"},
                                         Deferred{"libqgif", "any image needs it"},
                                         Deferred{"libjpeg", "any image needs it"},
                                         // Hashes uploads; the Windows build links it in.
                                         Deferred{"libcrypto", "the first upload"}),
                         [](const testing::TestParamInfo<Deferred>& info) {
                             std::string name;
                             for (const char* c = info.param.library; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(StartedProgramCrypto, ShowsItsWindowBeforeOpenSslStarts)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "watches the configuration file with inotify";
#else
    ShownProgram program;
    ASSERT_TRUE(program.watching());
    ASSERT_TRUE(program.shown()) << program.errors().toStdString();
    EXPECT_FALSE(program.configOpened()) << "OpenSSL read its configuration before the window was shown";
#endif
}

}  // namespace
