// The floor of the start-up benchmark: a bare Qt Widgets window with one label,
// nothing else. With ORVANE_REPORT_SHOWN set it prints "shown" once the window
// has been painted, as the program does.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <cstdio>

namespace {

class ShownReporter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("你好"));
    ShownReporter reporter;
    if (qEnvironmentVariableIsSet("ORVANE_REPORT_SHOWN"))
        label.installEventFilter(&reporter);
    label.resize(400, 200);
    label.show();
    return app.exec();
}
