// Where the engineer's "连接" goes when the backend URL field or the command line
// leaves the URL empty: the default backend, through the window's controller.

#include "support/controller_harness.h"

using namespace ctltest;

namespace {

// Where "连接" goes when the field or the command line leaves the URL empty.
struct DefaultUrlCase {
    const char* name;
    std::optional<QString> startupUrl;
    QString field;
};

void PrintTo(const DefaultUrlCase& c, std::ostream* os) { *os << c.name; }

class DefaultUrlTest : public ControllerTest, public ::testing::WithParamInterface<DefaultUrlCase> {};

TEST_P(DefaultUrlTest, FallsBackToTheDefaultBackend)
{
    HarnessOptions options;
    options.startup.connectUrl = GetParam().startupUrl;
    h.create(options);
    c().setBackendUrlField(GetParam().field);
    h.startAndWaitReady();
    if (!GetParam().startupUrl)
        c().connectHuman();
    const QString expected = QStringLiteral("正在连接到 ") + c().defaultBackendUrl() + QStringLiteral(" ...");
    EXPECT_TRUE(h.humanStatuses().contains(expected)) << h.humanStatuses().join(" | ").toStdString();
    EXPECT_EQ(c().engineer().lastUrl(), c().defaultBackendUrl());
}

INSTANTIATE_TEST_SUITE_P(Empty, DefaultUrlTest,
                         ::testing::Values(DefaultUrlCase{"FieldOfSpaces", std::nullopt, QStringLiteral("   ")},
                                           DefaultUrlCase{"EmptyStartupConnect", QString(), QString()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
