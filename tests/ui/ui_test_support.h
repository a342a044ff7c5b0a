#pragma once
// Small helpers shared by the widget tests.

#include <QApplication>
#include <QDir>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

namespace uitest {

// Where screenshots go: $ORVANE_SCREENSHOT_DIR, else "screenshots" in the
// working folder (the build folder under ctest).
inline QString screenshotDir()
{
    QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// Pictures taken at another scale (QT_SCALE_FACTOR) carry it in their names.
inline QString screenshotName(const QString& name)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    if (scale.isEmpty() || scale == QLatin1String("1"))
        return name;
    return name + QStringLiteral("_x") + scale;
}

inline bool saveScreenshot(QWidget* widget, const QString& name)
{
    // Layouts settle in a few rounds (a row's height follows its width).
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    return widget->grab().save(QDir(screenshotDir()).filePath(screenshotName(name) + QStringLiteral(".png")));
}

// Spies on every signal an object declares itself (not QObject's), to show that
// something sent nothing at all.
class AllSignalsSpy {
public:
    explicit AllSignalsSpy(QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }
    int total() const
    {
        int n = 0;
        for (const auto& spy : m_spies)
            n += static_cast<int>(spy->count());
        return n;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

}  // namespace uitest
