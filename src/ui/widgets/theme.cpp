#include "ui/widgets/theme.h"

#include <QApplication>
#include <QImageReader>
#include <QPalette>
#include <QStyleFactory>

static void initAssetResources() { Q_INIT_RESOURCE(assets); }

namespace Theme {

void ensureAssets()
{
    static const bool done = (initAssetResources(), true);
    Q_UNUSED(done);
}

const std::array<QColor, 16>& terminalPalette()
{
    static const std::array<QColor, 16> palette{
        QColor(0x00, 0x00, 0x00), QColor(0xD8, 0x1E, 0x00), QColor(0x5E, 0xA7, 0x02), QColor(0xCF, 0xAE, 0x00),
        QColor(0x42, 0x7A, 0xB3), QColor(0x89, 0x65, 0x8E), QColor(0x00, 0xA7, 0xAA), QColor(0xDB, 0xDE, 0xD8),
        QColor(0x68, 0x6A, 0x66), QColor(0xF5, 0x42, 0x35), QColor(0x99, 0xE3, 0x43), QColor(0xFD, 0xEB, 0x61),
        QColor(0x84, 0xB0, 0xD8), QColor(0xBC, 0x94, 0xB7), QColor(0x37, 0xE6, 0xE8), QColor(0xF1, 0xF1, 0xF0)};
    return palette;
}

QColor terminalIndexedColor(int index)
{
    if (index < 0 || index > 255)
        return terminalForeground;
    if (index < 16)
        return terminalPalette()[static_cast<size_t>(index)];
    if (index < 232) {
        // The 6x6x6 colour cube of the xterm 256-colour table.
        static constexpr int levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
        const int i = index - 16;
        return QColor(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
    }
    const int grey = 8 + (index - 232) * 10;
    return QColor(grey, grey, grey);
}

QFont monospaceFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Consolas"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Microsoft YaHei"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setKerning(false);
    return font;
}

QFont uiFont(int pixelSize)
{
    // One family for Latin and Chinese alike: the CJK faces carry their own
    // Latin letters. A Latin face first would leave every Chinese glyph to the
    // fallback, drawn with visibly heavier strokes than the letters beside it.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

void applyDarkTheme(QApplication& app)
{
    ensureAssets();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, windowBackground);
    p.setColor(QPalette::WindowText, textPrimary);
    p.setColor(QPalette::Base, inputBackground);
    p.setColor(QPalette::AlternateBase, panelBackground);
    p.setColor(QPalette::Text, textPrimary);
    p.setColor(QPalette::PlaceholderText, textDim);
    p.setColor(QPalette::Button, panelBackground);
    p.setColor(QPalette::ButtonText, textPrimary);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, panelBackground);
    p.setColor(QPalette::ToolTipText, textPrimary);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Disabled, QPalette::Text, textDim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, textDim);
    p.setColor(QPalette::Disabled, QPalette::WindowText, textDim);
    app.setPalette(p);
    app.setFont(uiFont());
}

QPixmap scaledImage(const QString& path, int logicalSize, qreal pixelRatio)
{
    ensureAssets();
    const int device = qRound(logicalSize * pixelRatio);
    // The embedded images are PNGs, which Qt decodes itself: named so, the
    // reader does not load every image format plugin on the system (and the
    // libraries behind them) to ask each whether it knows the file.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    QPixmap image =
        QPixmap::fromImage(reader.read()).scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

}  // namespace Theme
