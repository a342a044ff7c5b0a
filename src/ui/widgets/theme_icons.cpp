#include "ui/widgets/theme_icons.h"

#include "ui/widgets/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace Theme {
namespace {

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
    p.drawArc(arc, 180 * 16, 180 * 16);
    p.drawLine(QPointF(b.center().x(), b.top() + w * 0.7), QPointF(b.center().x(), b.top() + w * 0.86));
    p.drawLine(QPointF(b.left() + w * 0.36, b.top() + w * 0.88), QPointF(b.left() + w * 0.64, b.top() + w * 0.88));
}

void paintCircled(QPainter& p, const QRectF& b, const QColor& c, Icon inner)
{
    const qreal w = b.width();
    p.setPen(QPen(c, w * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF m = b.center();
    if (inner == Icon::PlayCircle) {
        QPainterPath tri;
        tri.moveTo(m.x() - w * 0.12, m.y() - w * 0.18);
        tri.lineTo(m.x() + w * 0.2, m.y());
        tri.lineTo(m.x() - w * 0.12, m.y() + w * 0.18);
        tri.closeSubpath();
        p.drawPath(tri);
    } else if (inner == Icon::PauseCircle) {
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
    plane.lineTo(b.left() + w * 0.2, b.center().y());
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(plane);
}

void paintPerson(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(b.left() + w * 0.32, b.top() + w * 0.12, w * 0.36, w * 0.36));
    QPainterPath body;
    body.addRoundedRect(QRectF(b.left() + w * 0.16, b.top() + w * 0.56, w * 0.68, w * 0.34), w * 0.17, w * 0.17);
    p.drawPath(body);
}

void paintHeadset(QPainter& p, const QRectF& b, const QColor& c)
{
    paintPerson(p, b.adjusted(b.width() * 0.1, b.width() * 0.1, -b.width() * 0.1, 0), c);
    const qreal w = b.width();
    p.setPen(QPen(c, w * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(b.left() + w * 0.2, b.top() + w * 0.06, w * 0.6, w * 0.6), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(b.left() + w * 0.14, b.top() + w * 0.3, w * 0.12, w * 0.2), w * 0.04, w * 0.04);
    p.drawRoundedRect(QRectF(b.left() + w * 0.74, b.top() + w * 0.3, w * 0.12, w * 0.2), w * 0.04, w * 0.04);
}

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
    head.moveTo(x - w * 0.22, b.top() + w * 0.36);
    head.lineTo(x, b.top() + w * 0.14);
    head.lineTo(x + w * 0.22, b.top() + w * 0.36);
    p.drawPath(head);
    p.drawLine(QPointF(b.left() + w * 0.18, b.top() + w * 0.85), QPointF(b.right() - w * 0.18, b.top() + w * 0.85));
}

QPen strokePen(const QColor& c, qreal w, qreal factor = 0.09)
{
    return QPen(c, w * factor, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Two interlocking chain links on the diagonal.
void paintLink(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    p.save();
    p.translate(b.center());
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-w * 0.42, -w * 0.14, w * 0.46, w * 0.28), w * 0.14, w * 0.14);
    p.drawRoundedRect(QRectF(-w * 0.04, -w * 0.14, w * 0.46, w * 0.28), w * 0.14, w * 0.14);
    p.restore();
}

// The same chain pulled apart: two open half-links and a short break mark
// between them.
void paintLinkOff(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    const qreal h = w * 0.14;  // half the link's height, the radius of its ends
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    p.save();
    p.translate(b.center());
    p.rotate(-45);
    QPainterPath left;
    left.moveTo(-w * 0.13, -h);
    left.lineTo(-w * 0.3, -h);
    left.arcTo(QRectF(-w * 0.44, -h, 2 * h, 2 * h), 90, 180);
    left.lineTo(-w * 0.13, h);
    QPainterPath right;
    right.moveTo(w * 0.13, -h);
    right.lineTo(w * 0.3, -h);
    right.arcTo(QRectF(w * 0.16, -h, 2 * h, 2 * h), 90, -180);
    right.lineTo(w * 0.13, h);
    p.drawPath(left);
    p.drawPath(right);
    p.drawLine(QPointF(-w * 0.04, w * 0.26), QPointF(w * 0.04, -w * 0.26));
    p.restore();
}

void paintRefresh(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = b.adjusted(w * 0.2, w * 0.2, -w * 0.2, -w * 0.2);
    p.drawArc(ring, 30 * 16, 300 * 16);
    QPainterPath head;
    const QPointF tip(ring.right() - w * 0.02, ring.top() + w * 0.12);
    head.moveTo(tip + QPointF(-w * 0.2, -w * 0.02));
    head.lineTo(tip);
    head.lineTo(tip + QPointF(w * 0.02, -w * 0.2));
    p.drawPath(head);
}

// An hourglass with its sand run down into the lower bulb.
void paintHourglass(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    const qreal l = b.left() + w * 0.26, r = b.right() - w * 0.26, t = b.top() + w * 0.14, bt = b.bottom() - w * 0.14;
    p.drawLine(QPointF(l - w * 0.06, t), QPointF(r + w * 0.06, t));
    p.drawLine(QPointF(l - w * 0.06, bt), QPointF(r + w * 0.06, bt));
    QPainterPath glass;
    glass.moveTo(l, t);
    glass.lineTo(r, t);
    glass.lineTo(l, bt);
    glass.lineTo(r, bt);
    glass.closeSubpath();
    p.drawPath(glass);
    const qreal cx = b.center().x(), cy = b.center().y();
    QPainterPath sand;
    sand.moveTo(cx, cy + w * 0.14);
    sand.lineTo(r - w * 0.07, bt);
    sand.lineTo(l + w * 0.07, bt);
    sand.closeSubpath();
    p.fillPath(sand, c);
}

// A filled cog: eight square teeth around a ring with a round hole.
void paintSettings(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    const QPointF m = b.center();
    QPainterPath cog;
    cog.setFillRule(Qt::WindingFill);
    cog.addEllipse(m, w * 0.31, w * 0.31);
    for (int i = 0; i < 8; ++i) {
        QTransform turn;
        turn.translate(m.x(), m.y());
        turn.rotate(i * 45);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-w * 0.08, -w * 0.44, w * 0.16, w * 0.2), w * 0.03, w * 0.03);
        cog.addPath(turn.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(m, w * 0.13, w * 0.13);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(cog.simplified().subtracted(hole));
}

void paintChat(QPainter& p, const QRectF& b, const QColor& c, bool square)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    const QRectF bubble(b.left() + w * 0.14, b.top() + w * 0.18, w * 0.72, w * 0.5);
    QPainterPath path;
    const qreal radius = square ? w * 0.06 : w * 0.18;
    path.addRoundedRect(bubble, radius, radius);
    p.drawPath(path);
    QPainterPath tail;
    tail.moveTo(bubble.left() + w * 0.2, bubble.bottom());
    tail.lineTo(bubble.left() + w * 0.14, b.bottom() - w * 0.1);
    tail.lineTo(bubble.left() + w * 0.36, bubble.bottom());
    p.drawPath(tail);
}

void paintMonitor(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(b.left() + w * 0.1, b.top() + w * 0.16, w * 0.8, w * 0.52), w * 0.05, w * 0.05);
    p.drawLine(QPointF(b.center().x(), b.top() + w * 0.68), QPointF(b.center().x(), b.top() + w * 0.82));
    p.drawLine(QPointF(b.left() + w * 0.3, b.top() + w * 0.84), QPointF(b.right() - w * 0.3, b.top() + w * 0.84));
}

void paintRobot(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(b.left() + w * 0.16, b.top() + w * 0.3, w * 0.68, w * 0.52), w * 0.1, w * 0.1);
    p.drawLine(QPointF(b.center().x(), b.top() + w * 0.3), QPointF(b.center().x(), b.top() + w * 0.14));
    p.setBrush(c);
    p.drawEllipse(QPointF(b.center().x(), b.top() + w * 0.12), w * 0.04, w * 0.04);
    p.drawEllipse(QPointF(b.left() + w * 0.36, b.top() + w * 0.52), w * 0.05, w * 0.05);
    p.drawEllipse(QPointF(b.right() - w * 0.36, b.top() + w * 0.52), w * 0.05, w * 0.05);
}

// Two overlapping sheets, the front one outlined over the back one.
void paintCopy(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    QPainterPath back;
    back.moveTo(b.left() + w * 0.2, b.top() + w * 0.62);
    back.lineTo(b.left() + w * 0.2, b.top() + w * 0.16);
    back.lineTo(b.left() + w * 0.58, b.top() + w * 0.16);
    p.drawPath(back);
    p.drawRoundedRect(QRectF(b.left() + w * 0.36, b.top() + w * 0.32, w * 0.44, w * 0.52), w * 0.05, w * 0.05);
}

void paintCheck(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w, 0.12));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(b.left() + w * 0.18, b.top() + w * 0.52);
    tick.lineTo(b.left() + w * 0.42, b.top() + w * 0.74);
    tick.lineTo(b.left() + w * 0.82, b.top() + w * 0.28);
    p.drawPath(tick);
}

void paintFolder(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    QPainterPath folder;
    folder.moveTo(b.left() + w * 0.1, b.top() + w * 0.78);
    folder.lineTo(b.left() + w * 0.1, b.top() + w * 0.22);
    folder.lineTo(b.left() + w * 0.38, b.top() + w * 0.22);
    folder.lineTo(b.left() + w * 0.46, b.top() + w * 0.32);
    folder.lineTo(b.right() - w * 0.1, b.top() + w * 0.32);
    folder.lineTo(b.right() - w * 0.1, b.top() + w * 0.78);
    folder.closeSubpath();
    p.drawPath(folder);
}

void paintClose(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w, 0.1));
    p.drawLine(QPointF(b.left() + w * 0.26, b.top() + w * 0.26), QPointF(b.right() - w * 0.26, b.bottom() - w * 0.26));
    p.drawLine(QPointF(b.right() - w * 0.26, b.top() + w * 0.26), QPointF(b.left() + w * 0.26, b.bottom() - w * 0.26));
}

// A warning triangle with an exclamation mark.
void paintWarning(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal w = b.width();
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    QPainterPath triangle;
    triangle.moveTo(b.center().x(), b.top() + w * 0.12);
    triangle.lineTo(b.right() - w * 0.08, b.bottom() - w * 0.14);
    triangle.lineTo(b.left() + w * 0.08, b.bottom() - w * 0.14);
    triangle.closeSubpath();
    p.drawPath(triangle);
    p.drawLine(QPointF(b.center().x(), b.top() + w * 0.38), QPointF(b.center().x(), b.top() + w * 0.6));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(b.center().x(), b.top() + w * 0.72), w * 0.05, w * 0.05);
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
    case Icon::Link: paintLink(painter, b, color); break;
    case Icon::LinkOff: paintLinkOff(painter, b, color); break;
    case Icon::Refresh: paintRefresh(painter, b, color); break;
    case Icon::Hourglass: paintHourglass(painter, b, color); break;
    case Icon::Settings: paintSettings(painter, b, color); break;
    case Icon::ExpandLess:  // the down chevron turned upside down
        painter.translate(b.center());
        painter.rotate(180);
        painter.translate(-b.center());
        paintChevron(painter, b, color, true);
        break;
    case Icon::Chat: paintChat(painter, b, color, false); break;
    case Icon::ChatAlt: paintChat(painter, b, color, true); break;
    case Icon::Monitor: paintMonitor(painter, b, color); break;
    case Icon::Robot: paintRobot(painter, b, color); break;
    case Icon::Copy: paintCopy(painter, b, color); break;
    case Icon::Check: paintCheck(painter, b, color); break;
    case Icon::Folder: paintFolder(painter, b, color); break;
    case Icon::Close: paintClose(painter, b, color); break;
    case Icon::Warning: paintWarning(painter, b, color); break;
    }
    painter.restore();
}

QIcon makeIcon(Icon icon, const QColor& color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, QRectF(0, 0, size, size), icon, color);
    painter.end();
    return QIcon(pixmap);
}

void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 2));
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

}  // namespace Theme
