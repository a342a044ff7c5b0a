// A connect that fails says why in the window's language, on both links: after
// the fixed prefix comes a Chinese sentence (names such as URL, HTTP, TLS and Pelko
// aside), never the socket's English; that text goes to the log line.
#include "support/platform_skips.h"
#include "window_test_support.h"

#include <QRegularExpression>
#include <QTcpServer>

using namespace wintest;

namespace {

enum class Failure {
    RefusedPort,
    HostNotFound,
    Status404,
    Status403,
    Status500,
    Status503,
    ClosedAtOnce,
    BadUrl,
    UntrustedCertificate,
    NeverAnswers
};

struct FailureCase {
    const char* name;
    Failure failure;
    const char* engineerSays;  // a phrase of the engineer status line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The words that may stay Latin in a Chinese sentence.
QString withoutNames(QString text)
{
    for (const char* name : {"URL", "HTTP", "TLS", "Pelko"})
        text.remove(QString::fromLatin1(name));
    return text;
}

class LinkFailureStatus : public WindowTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void adjustEnvironment(ControllerEnvironment& env) override
    {
        env.timing.handshakeTimeout = std::chrono::milliseconds(300);
        env.linkLogSink = [this](const QString& line) { logLines.append(line); };
    }

    // The backend URL that fails as the case says.
    QString failingUrl()
    {
        switch (GetParam().failure) {
        case Failure::RefusedPort: {
            QTcpServer probe;
            EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();  // nobody listens there any more
            return QStringLiteral("http://127.0.0.1:%1/base").arg(port);
        }
        case Failure::HostNotFound: return QStringLiteral("http://no-such-host.invalid/base");
        case Failure::Status404: backend.setRefusalStatus(404); return backend.baseUrl();
        case Failure::Status403: backend.setRefusalStatus(403); return backend.baseUrl();
        case Failure::Status500: backend.setRefusalStatus(500); return backend.baseUrl();
        case Failure::Status503: backend.setRefusalStatus(503); return backend.baseUrl();
        case Failure::ClosedAtOnce:
            backend.setRefusalStatus(503);
            backend.setRefusalClosesAtOnce(true);
            return backend.baseUrl();
        case Failure::BadUrl: return QStringLiteral("http://127.0.0.1/ba se");
        case Failure::UntrustedCertificate: EXPECT_TRUE(tlsBackend.start()); return tlsBackend.baseUrl();
        case Failure::NeverAnswers:
            silent = std::make_unique<QTcpServer>();
            EXPECT_TRUE(silent->listen(QHostAddress::LocalHost));
            return QStringLiteral("http://127.0.0.1:%1/base").arg(silent->serverPort());
        }
        return {};
    }

    static void expectChinese(const QString& status, const QString& prefix)
    {
        EXPECT_TRUE(status.startsWith(prefix)) << status.toStdString();
        const QString sentence = withoutNames(status.mid(prefix.size()));
        static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
        EXPECT_FALSE(sentence.contains(latinWord)) << status.toStdString();
        EXPECT_FALSE(status.contains(QLatin1Char('\n'))) << status.toStdString();
        EXPECT_GT(sentence.trimmed().size(), 4) << status.toStdString();
    }

    FakeBackend tlsBackend{FakeBackend::Security::Tls};
    std::unique_ptr<QTcpServer> silent;
    QStringList logLines;
};

TEST_P(LinkFailureStatus, EngineerLinkSaysWhyInChinese)
{
    if (GetParam().failure == Failure::UntrustedCertificate)
        ORVANE_SKIP_UNDER_WINE("the fake backend is a TLS server, which Wine's Schannel cannot be");
    controller().setBackendUrlField(failingUrl());
    click(button(QStringLiteral("humanPrimaryButton")));
    ASSERT_TRUE(waitUntil(
        [this] {
            return controller().engineer().state() == SessionState::idle
                && controller().engineer().status().startsWith("连接失败");
        },
        20000))
        << controller().engineer().status().toStdString();
    const QString status = controller().engineer().status();
    expectChinese(status, QStringLiteral("连接失败: "));
    EXPECT_TRUE(status.contains(QString::fromUtf8(GetParam().engineerSays))) << status.toStdString();
    if (GetParam().failure != Failure::BadUrl) {
        // The socket's own words are kept for whoever reads the log.
        EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [](const QString& line) {
            return line.contains(QStringLiteral("连接失败"))
                && line.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
        })) << logLines.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_P(LinkFailureStatus, AgentLinkSaysWhyInChinese)
{
    controller().setBackendUrlField(failingUrl());
    clickTab(MainScreenController::AgentChatTab);
    typeInto(field(QStringLiteral("agentCodeField")), QStringLiteral("20240607"));
    click(button(QStringLiteral("agentButton")));
    ASSERT_TRUE(waitUntil([this] { return !controller().agent().connecting(); }, 30000));
    EXPECT_EQ(controller().agent().tunnelState(), TunnelState::disconnected);
    expectChinese(controller().agent().status(), QString());
}

INSTANTIATE_TEST_SUITE_P(Failures, LinkFailureStatus,
                         ::testing::Values(FailureCase{"refusedPort", Failure::RefusedPort, "拒绝连接"},
                                           FailureCase{"hostNotFound", Failure::HostNotFound, "找不到服务器"},
                                           FailureCase{"status404", Failure::Status404, "HTTP 404"},
                                           FailureCase{"status403", Failure::Status403, "HTTP 403"},
                                           FailureCase{"status500", Failure::Status500, "HTTP 500"},
                                           FailureCase{"status503", Failure::Status503, "暂时不可用"},
                                           FailureCase{"closedAtOnce", Failure::ClosedAtOnce, "服务器"},
                                           FailureCase{"badUrl", Failure::BadUrl, "后端 URL"},
                                           FailureCase{"untrustedCertificate", Failure::UntrustedCertificate, "证书"},
                                           FailureCase{"neverAnswers", Failure::NeverAnswers, "超时"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
