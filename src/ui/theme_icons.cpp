#include "ui/theme_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace Theme {
namespace {

// Builds the icon from a filled capsule, a half-circle cradle below it, a stem and a foot. The
// cradle's box ends at 0.2 + 0.5 = 0.7 of the side, which is where the stem starts; move one and
// the other has to follow.
void paintMicrophone(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    QPen pen(c, w * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QRectF capsule(b.left() + w * 0.36, b.top() + w * 0.08, w * 0.28, w * 0.5);
    p.drawRoundedRect(capsule, w * 0.14, w * 0.14);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF arc(b.left() + w * 0.24, b.top() + w * 0.2, w * 0.52, w * 0.5);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so this runs
    // from the left through the bottom to the right.
    p.drawArc(arc, 180 * 16, 180 * 16);
    p.drawLine(QPointF(b.center().x(), b.top() + w * 0.7), QPointF(b.center().x(), b.top() + w * 0.86));
    p.drawLine(QPointF(b.left() + w * 0.36, b.top() + w * 0.88), QPointF(b.left() + w * 0.64, b.top() + w * 0.88));
}

// Draws the ring shared by the three playback icons, then a solid symbol chosen by `inner`. Any
// value other than play or pause gets the stop square.
void paintCircled(QPainter& p, const QRectF& b, const QColor& c, Icon inner)
{
    const qreal w = b.width();
    p.setPen(QPen(c, w * 0.08));
    p.setBrush(Qt::NoBrush);
    // The inset equals the pen width, so the stroke's outer edge stays 0.04 of the side inside the
    // box and is not clipped.
    p.drawEllipse(b.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF m = b.center();
    if (inner == Icon::PlayCircle) {
        QPainterPath tri;
        // The triangle reaches 0.12 to the left but 0.2 to the right of the centre. That puts its
        // centre of mass at about -0.01, so it looks centred, which centring its bounding box
        // would not achieve.
        tri.moveTo(m.x() - w * 0.12, m.y() - w * 0.18);
        tri.lineTo(m.x() + w * 0.2, m.y());
        tri.lineTo(m.x() - w * 0.12, m.y() + w * 0.18);
        tri.closeSubpath();
        p.drawPath(tri);
    } else if (inner == Icon::PauseCircle) {
        // The two bars mirror each other: they cover -0.14 to -0.05 and 0.05 to 0.14 around the
        // centre.
        p.drawRect(QRectF(m.x() - w * 0.14, m.y() - w * 0.17, w * 0.09, w * 0.34));
        p.drawRect(QRectF(m.x() + w * 0.05, m.y() - w * 0.17, w * 0.09, w * 0.34));
    } else {
        p.drawRoundedRect(QRectF(m.x() - w * 0.15, m.y() - w * 0.15, w * 0.3, w * 0.3), w * 0.03, w * 0.03);
    }
}

void paintSoundWave(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(QPen(c, w * 0.1, Qt::SolidLine, Qt::RoundCap));
    static constexpr qreal heights[5] = {0.3, 0.6, 0.8, 0.5, 0.3};
    for (int i = 0; i < 5; ++i) {
        // Spaces five bars evenly from 0.15 to 0.15 + 4 * 0.175 = 0.85, so the row is centred. The
        // round caps add 0.05 at each end, making the tallest bar 0.9 of the side.
        const qreal x = b.left() + w * (0.15 + 0.175 * i);
        const qreal h = w * heights[i];
        p.drawLine(QPointF(x, b.center().y() - h / 2), QPointF(x, b.center().y() + h / 2));
    }
}

void paintSend(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    QPainterPath plane;
    plane.moveTo(b.left() + w * 0.1, b.top() + w * 0.15);
    plane.lineTo(b.left() + w * 0.92, b.center().y());
    plane.lineTo(b.left() + w * 0.1, b.top() + w * 0.85);
    // This point lies to the right of the two tail corners and cuts the notch that turns a
    // triangle into a paper plane.
    plane.lineTo(b.left() + w * 0.2, b.center().y());
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(plane);
}

// Draws a round head above a pill-shaped body. It takes its scale from the box's width alone and
// hangs from the top, which paintHeadset() relies on when it passes a box that is not square.
void paintPerson(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(b.left() + w * 0.32, b.top() + w * 0.12, w * 0.36, w * 0.36));
    QPainterPath body;
    // The radius is half of the body's height (0.34 / 2), so both ends become full half circles.
    body.addRoundedRect(QRectF(b.left() + w * 0.16, b.top() + w * 0.56, w * 0.68, w * 0.34), w * 0.17, w * 0.17);
    p.drawPath(body);
}

void paintHeadset(QPainter& p, const QRectF& b, const QColor& c)
{
    // The person shrinks to 0.8 of the side, leaving room for the headset. The figure ends at 0.1
    // + 0.9 * 0.8 = 0.82 of the side, whatever the height of this box.
    paintPerson(p, b.adjusted(b.width() * 0.1, b.width() * 0.1, -b.width() * 0.1, 0), c);
    const qreal w = b.width();
    // paintPerson() leaves the pen switched off, so it must be set again before the band is
    // stroked.
    p.setPen(QPen(c, w * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The band starts at 20 degrees and spans 140, over the top of the head to 160 degrees. Its
    // ends lie near 0.22 and 0.78 across, just above the ear pieces.
    p.drawArc(QRectF(b.left() + w * 0.2, b.top() + w * 0.06, w * 0.6, w * 0.6), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(b.left() + w * 0.14, b.top() + w * 0.3, w * 0.12, w * 0.2), w * 0.04, w * 0.04);
    p.drawRoundedRect(QRectF(b.left() + w * 0.74, b.top() + w * 0.3, w * 0.12, w * 0.2), w * 0.04, w * 0.04);
}

// Strokes an open angle that points down or right. Both branches use the same numbers with x and y
// swapped, so the two states of an expander match in size; paintIcon() rotates the down form to
// get the up form.
void paintChevron(QPainter& p, const QRectF& b, const QColor& c, bool down)
{
    const qreal w = b.width();
    p.setPen(QPen(c, w * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF m = b.center();
    QPainterPath path;
    if (down) {
        path.moveTo(m.x() - w * 0.25, m.y() - w * 0.12);
        path.lineTo(m.x(), m.y() + w * 0.14);
        path.lineTo(m.x() + w * 0.25, m.y() - w * 0.12);
    } else {
        path.moveTo(m.x() - w * 0.12, m.y() - w * 0.25);
        path.lineTo(m.x() + w * 0.14, m.y());
        path.lineTo(m.x() - w * 0.12, m.y() + w * 0.25);
    }
    p.drawPath(path);
}

void paintUpload(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(QPen(c, w * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal x = b.center().x();
    p.drawLine(QPointF(x, b.top() + w * 0.15), QPointF(x, b.top() + w * 0.65));
    QPainterPath head;
    // The arrow's tip meets the top of the shaft, and its wings fall back to 0.36, leaving the
    // base line below as a separate stroke.
    head.moveTo(x - w * 0.22, b.top() + w * 0.36);
    head.lineTo(x, b.top() + w * 0.14);
    head.lineTo(x + w * 0.22, b.top() + w * 0.36);
    p.drawPath(head);
    p.drawLine(QPointF(b.left() + w * 0.18, b.top() + w * 0.85), QPointF(b.right() - w * 0.18, b.top() + w * 0.85));
}

}  // namespace

void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(box.width(), box.height());
    const QRectF b(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    switch (icon) {
    case Icon::Microphone: paintMicrophone(painter, b, color); break;
    case Icon::StopCircle:
    case Icon::PlayCircle:
    case Icon::PauseCircle: paintCircled(painter, b, color, icon); break;
    case Icon::SoundWave: paintSoundWave(painter, b, color); break;
    case Icon::Send: paintSend(painter, b, color); break;
    case Icon::Person: paintPerson(painter, b, color); break;
    case Icon::Headset: paintHeadset(painter, b, color); break;
    case Icon::ChevronRight: paintChevron(painter, b, color, false); break;
    case Icon::ChevronDown: paintChevron(painter, b, color, true); break;
    case Icon::Upload: paintUpload(painter, b, color); break;
    }
    painter.restore();
}

// Renders the icon at twice the requested size for sharp results on high-density screens: a size
// of 16 makes a pixmap of 32 by 32 pixels that still counts as 16 by 16.
QIcon makeIcon(Icon icon, const QColor& color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    // Must come before the painter is opened, so that drawing uses logical units and the box of
    // `size` fills the whole pixmap.
    pixmap.setDevicePixelRatio(2.0);
    // A new pixmap's content is undefined, so it has to be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, QRectF(0, 0, size, size), icon, color);
    // Ends painting before the pixmap is handed to the icon, as a pixmap should not be copied
    // while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace Theme
