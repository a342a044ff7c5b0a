#pragma once
// Small vector icons drawn with QPainter, so the window needs no icon theme or
// image files beyond its two brand images.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace Theme {

enum class Icon {
    Microphone,
    StopCircle,
    PlayCircle,
    PauseCircle,
    SoundWave,
    Send,
    Person,
    Headset,
    ChevronRight,
    ChevronDown,
    Upload,
    Link,
    LinkOff,
    Refresh,
    Hourglass,
    Settings,
    ExpandLess,
    Chat,
    ChatAlt,
    Monitor,
    Robot,
    Copy,
    Check,
    Folder,
    Close,
    Warning,
};

void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& color);
QIcon makeIcon(Icon icon, const QColor& color, int size);

// The keyboard focus of a control that draws itself: a 2-pixel rounded ring in
// the accent colour just inside `box`.
void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius = 6);

}  // namespace Theme
