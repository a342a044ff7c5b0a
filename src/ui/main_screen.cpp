#include "ui/main_screen.h"

#include <QLabel>
#include <QVBoxLayout>

MainScreen::MainScreen(StartupValues values, QWidget* parent) : QWidget(parent), m_values(std::move(values))
{
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Orvane"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    resize(1200, 800);
}
