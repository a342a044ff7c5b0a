#pragma once
// The window's dark look in one place: colours, fonts and the application palette.
// Every widget of the window takes its colours from here, so the panels agree.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <array>

class QApplication;

namespace Theme {

// Window-wide colours.
inline const QColor accent{0x4E, 0xC9, 0xB0};   // teal accent of the window
inline const QColor primary{0x3B, 0x6E, 0xC9};  // medium blue of primary buttons
inline const QColor danger{0xD8, 0x1E, 0x00};   // "断开连接" and badges
inline const QColor windowBackground{0x17, 0x17, 0x18};
inline const QColor panelBackground{0x1F, 0x1F, 0x21};
inline const QColor divider{0x33, 0x33, 0x36};
inline const QColor textPrimary{0xE6, 0xE6, 0xE6};
inline const QColor textDim{0x8C, 0x8C, 0x8C};
inline const QColor inputBackground{0x26, 0x26, 0x29};

// Chat bubbles and avatars.
inline const QColor agentBubble{0x1E, 0x4D, 0x3A};
inline const QColor agentAvatar{0x17, 0x5C, 0x40};
inline const QColor userBubble{0x3A, 0x3A, 0x3E};
inline const QColor userAvatar{0x5A, 0x5A, 0x60};
inline const QColor engineerBubble{0x1D, 0x3A, 0x66};
inline const QColor engineerAvatar{0x2A, 0x52, 0x8A};
inline const QColor transcriptText{0xBD, 0xBD, 0xBD};
inline const QColor transcriptError{0xFF, 0x8A, 0x80};
inline const QColor playActive{0x6B, 0x9F, 0xFF};
inline const QColor playInactive{0x75, 0x75, 0x75};

// Push-to-talk button.
inline const QColor micDisabled{0x3C, 0x3C, 0x3C};
inline const QColor micRecording{0xE0, 0x55, 0x61};
inline const QColor micIdle{0x6B, 0x9F, 0xFF};

// Terminal view.
inline const QColor terminalBackground{0x1E, 0x1E, 0x1E};
inline const QColor terminalForeground{0xD2, 0xD2, 0xD2};
inline const QColor terminalCursor{0xAD, 0xAD, 0xAD};
inline const QColor terminalSelection{0x26, 0x4F, 0x78};
// The sixteen ANSI colours: black, red, green, yellow, blue, magenta, cyan, white,
// then their bright forms in the same order.
const std::array<QColor, 16>& terminalPalette();
// Any of the 256 indexed colours: the sixteen above, the 6x6x6 cube, the grey ramp.
QColor terminalIndexedColor(int index);

constexpr int terminalFontPixelSize = 13;
constexpr double terminalLineHeight = 1.2;

// A monospace face whose fallbacks cover Chinese, Japanese and Korean text.
QFont monospaceFont(int pixelSize);
// The proportional face of the window's texts: one CJK family for Chinese and
// Latin alike, so both are drawn with the same stroke weight.
QFont uiFont(int pixelSize = 13);

// An embedded image scaled smoothly to `logicalSize` square for a screen with
// `pixelRatio` device pixels per logical one, so that it stays sharp at 150 %
// and 200 %. The images are drawn at 4x and 3x their shown size.
QPixmap scaledImage(const QString& path, int logicalSize, qreal pixelRatio);

// Makes the embedded images (":/images/...") available; the resources live in
// a static library, whose registration the linker would otherwise drop.
void ensureAssets();

// Dark palette, Fusion style and the application font for the whole program.
void applyDarkTheme(QApplication& app);

}  // namespace Theme
