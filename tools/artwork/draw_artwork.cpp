// Generates the cloud drive window artwork (icons and tool button bitmaps).
// Usage: draw_artwork <output-folder>
// Run with QT_QPA_PLATFORM=offscreen so no display is needed.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Shared palette: kMagenta is the background of every button bitmap, and kGlyph and kBlue are the
// at-rest and hovered glyph colours.
const QColor kBlue(0x2F, 0x7B, 0xD8);
const QColor kGreen(0x2E, 0xAD, 0x4B);
const QColor kGrey(0x9A, 0xA0, 0xA6);
const QColor kRed(0xD9, 0x30, 0x25);
const QColor kFolder(0xF2, 0xB2, 0x33);
const QColor kFolderBack(0xDB, 0x9A, 0x1F);
const QColor kFolderEdge(0xB5, 0x7E, 0x12);
const QColor kPageEdge(0x8A, 0x90, 0x96);
const QColor kPageFold(0xE3, 0xE6, 0xE9);
const QColor kGlyph(0x4A, 0x4F, 0x55);
const QColor kMagenta(0xFF, 0x00, 0xFF);
const QColor kTileFill(0xDC, 0xEB, 0xFA);
const QColor kTileEdge(0xF2, 0x9A, 0x2E);

using Painter = std::function<void(QPainter&, int)>;

// Cleared by any failed save; main still writes the remaining files and reports the failure only
// through its exit code.
bool g_ok = true;

void save(const QImage& img, const QString& path) {
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        g_ok = false;
    }
}

// Flat caps and miter joins end strokes exactly at their points with square corners; roundPen
// gives rounded ends instead, as used for the search handle.
QPen pen(const QColor& c, qreal w) {
    QPen p(c, w);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    return p;
}

QPen roundPen(const QColor& c, qreal w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// Arc plus a filled arrowhead at its end; angles follow Qt (degrees, counter-clockwise).
void arrowArc(QPainter& p, QPointF c, qreal r, qreal startDeg, qreal spanDeg, qreal width,
              qreal head, const QColor& col) {
    // dir sets the sense of travel, counter-clockwise for positive spans. The trim is half the
    // head length turned into an angle via arc length = r × angle: drawSync at 64 px passes head 9
    // and r 19, giving 4.5 / 19 ≈ 0.237 rad ≈ 13.6°.
    const qreal dir = spanDeg >= 0 ? 1.0 : -1.0;
    const qreal endDeg = startDeg + spanDeg;
    // Shorten the stroke so its flat end hides under the arrowhead.
    const qreal trimDeg = qRadiansToDegrees(head * 0.5 / r) * dir;
    QPainterPath arc;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg - trimDeg);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(col, width));
    p.drawPath(arc);

    // The base sits where the stroke stops, and y is subtracted because Qt's y axis points down.
    // The tangent is the derivative of (cos a, −sin a) times dir, that is, the direction the arc
    // travels; the normal is the tangent turned a quarter turn.
    const qreal a = qDegreesToRadians(endDeg - trimDeg);
    const QPointF base(c.x() + r * qCos(a), c.y() - r * qSin(a));
    const QPointF tangent(-qSin(a) * dir, -qCos(a) * dir);
    const QPointF normal(-tangent.y(), tangent.x());
    // The tip lies one head length ahead along the tangent, and the two back corners sit 0.95 head
    // to either side, pulled back 0.1 head behind the base so the triangle overlaps the trimmed
    // stroke end.
    QPolygonF tri;
    tri << base + tangent * head << base + normal * head * 0.95 - tangent * head * 0.1
        << base - normal * head * 0.95 - tangent * head * 0.1;
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawPolygon(tri);
}

// ---------------------------------------------------------------- icons

void drawDot(QPainter& p, int s, const QColor& col) {
    // Only 16 gets the small geometry; any other size draws the circle sized for 64. The .5
    // origins put stroke edges on whole pixels: the 3 px ring centred on 13.5 covers 12 to 15, and
    // the 37 px circle is centred on 32.
    p.setBrush(col);
    if (s == 16) {
        p.setPen(pen(col.darker(135), 1.0));
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    } else {
        p.setPen(pen(col.darker(135), 3.0));
        p.drawEllipse(QRectF(13.5, 13.5, 37, 37));
    }
}

void drawSync(QPainter& p, int s, const QColor& col) {
    // The centre scales with s, but radius, width and head take fixed values, one set for 16 and
    // the 64 set for any other size. The two 135° arcs start 180° apart, at 30° and 210°, leaving
    // 45° gaps from 165° to 210° and from 345° to 30° where the heads point.
    const qreal k = s / 16.0;
    const QPointF c(8 * k, 8 * k);
    const qreal r = s == 16 ? 5.0 : 19.0;
    const qreal w = s == 16 ? 1.5 : 5.0;
    const qreal head = s == 16 ? 2.6 : 9.0;
    arrowArc(p, c, r, 30, 135, w, head, col);
    arrowArc(p, c, r, 210, 135, w, head, col);
}

// Outline in 16-unit space; callers scale the painter, so one path serves both sizes.
QPainterPath folderBackPath16() {
    QPainterPath b;
    b.moveTo(1.5, 13.5);
    b.lineTo(1.5, 2.5);
    b.lineTo(5.5, 2.5);
    b.lineTo(7.0, 4.0);
    b.lineTo(13.5, 4.0);
    b.lineTo(13.5, 13.5);
    b.closeSubpath();
    return b;
}

void drawOpenFolder(QPainter& p, int s) {
    p.save();
    p.scale(s / 16.0, s / 16.0);
    // Width is in scaled units: 0.5 × 64/16 gives a 2 px edge at 64, while 1.0 stays 1 px at 16.
    const qreal w = s == 16 ? 1.0 : 0.5;
    p.setPen(pen(kFolderEdge, w));
    p.setBrush(kFolderBack);
    p.drawPath(folderBackPath16());
    // White sheet peeking out gives the "open" read at small sizes.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3, 5, 9, 3));
    QPolygonF front;
    front << QPointF(4.5, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5) << QPointF(1.5, 13.5);
    p.setPen(pen(kFolderEdge, w));
    p.setBrush(kFolder);
    p.drawPolygon(front);
    p.restore();
}

void drawListFolder(QPainter& p, int s) {
    p.save();
    p.scale(s / 16.0, s / 16.0);
    const qreal w = s == 16 ? 1.0 : 0.5;
    p.setPen(pen(kFolderEdge, w));
    p.setBrush(kFolderBack);
    p.drawPath(folderBackPath16());
    p.setBrush(kFolder);
    p.drawRect(QRectF(1.5, 5.5, 12, 8));
    // Bullets and lines drawn as whole pixels so they stay sharp at 16.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // After the 4× scale, t becomes 3 px at 64 and stays 1 px at 16.
    const qreal t = s == 16 ? 1.0 : 0.75;
    for (qreal y : {7.0, 9.0, 11.0}) {
        p.drawRect(QRectF(4, y, t, t));
        p.drawRect(QRectF(6, y, 5.5, t));
    }
    p.restore();
}

void drawUploadTile(QPainter& p, int s) {
    // Drawn unscaled, with separate geometry per size; both draw a plus centred in the tile, 2 px
    // thick at 16 and 6 px thick with rounded ends at the other size.
    if (s == 16) {
        p.setPen(pen(kBlue, 1.0));
        p.setBrush(kTileFill);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2.5, 2.5);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRect(7, 3, 2, 10);
        p.drawRect(3, 7, 10, 2);
    } else {
        p.setPen(pen(kBlue, 2.0));
        p.setBrush(kTileFill);
        p.drawRoundedRect(QRectF(3, 3, 58, 58), 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(29, 14, 6, 36), 2, 2);
        p.drawRoundedRect(QRectF(14, 29, 36, 6), 2, 2);
    }
}

void drawPage(QPainter& p, int s) {
    p.save();
    p.scale(s / 16.0, s / 16.0);
    const qreal w = s == 16 ? 1.0 : 0.5;
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(8.5, 1.5);
    page.lineTo(12.5, 5.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.setPen(pen(kPageEdge, w));
    p.setBrush(Qt::white);
    p.drawPath(page);
    QPolygonF fold;
    fold << QPointF(8.5, 1.5) << QPointF(8.5, 5.5) << QPointF(12.5, 5.5);
    p.setBrush(kPageFold);
    p.drawPolygon(fold);
    p.restore();
}

void drawTypedPage(QPainter& p, int s, const QColor& band, const QString& text) {
    // drawPage restores the painter, so the band below is in raw image pixels, not in 16-unit
    // space.
    drawPage(p, s);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    if (s == 16) {
        // Three letters cannot be read at 16 px; the band colour alone tells types apart.
        p.drawRect(1, 8, 12, 5);
        return;
    }
    const QRectF r(4, 30, 47, 19);
    p.drawRoundedRect(r, 1.5, 1.5);
    // Qt substitutes another family when DejaVu Sans is missing, which changes the letter widths
    // that the 47 px band must hold.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(15);
    f.setStretch(QFont::SemiCondensed);
    f.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------- tool button glyphs
// Glyphs live in a 30x30 box and stay inside 4..26 so the hover tile frames them.

void glyphUpload(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(14, 10, 2, 9));
    QPolygonF head;
    head << QPointF(15, 4) << QPointF(21, 11) << QPointF(9, 11);
    p.drawPolygon(head);
    QPainterPath tray;
    tray.moveTo(7, 17);
    tray.lineTo(7, 24);
    tray.lineTo(23, 24);
    tray.lineTo(23, 17);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, 2));
    p.drawPath(tray);
}

void glyphDelete(QPainter& p, const QColor& c) {
    // Straight sides keep the bin sharp on magenta, where there is no antialiasing.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(7, 8, 16, 2);  // lid
    p.drawRect(12, 5, 6, 2);  // handle
    p.drawRect(12, 5, 2, 3);
    p.drawRect(16, 5, 2, 3);
    p.drawRect(9, 11, 2, 14);
    p.drawRect(19, 11, 2, 14);
    p.drawRect(9, 23, 12, 2);
    p.drawRect(13, 13, 1, 8);
    p.drawRect(16, 13, 1, 8);
}

void glyphNewFolder(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygon tab;
    tab << QPoint(4, 7) << QPoint(11, 7) << QPoint(13, 9) << QPoint(13, 11) << QPoint(4, 11);
    p.drawPolygon(tab);
    // Outline stays open at the lower right so the plus reads on its own.
    QPainterPath f;
    f.moveTo(16, 23);
    f.lineTo(5, 23);
    f.lineTo(5, 10);
    f.lineTo(22, 10);
    f.lineTo(22, 15);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, 2));
    p.drawPath(f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The plus, spanning 17 to 27 across and 17 to 26 down, sits in the opening that the outline
    // leaves between (22,15) and (16,23).
    p.drawRect(21, 17, 2, 9);
    p.drawRect(17, 21, 10, 2);
}

void glyphRefresh(QPainter& p, const QColor& c) {
    // Running 295° from 95°, the arc ends at 390°, that is 30°, leaving a 65° opening at the upper
    // right for the head. The trim is 2.75 / 8 ≈ 0.34 rad ≈ 19.7°.
    arrowArc(p, QPointF(15, 15), 8, 95, 295, 2, 5.5, c);
}

void glyphSearch(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, 2));
    // The ring is centred at 13 with radius 6; the handle starts at 18,18 on its diagonal, and its
    // round cap reaches back into the ring's stroke.
    p.drawEllipse(QPointF(13, 13), 6, 6);
    p.setPen(roundPen(c, 3.2));
    p.drawLine(QPointF(18, 18), QPointF(23, 23));
}

void glyphIconView(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(7, 7, 7, 7);
    p.drawRect(16, 7, 7, 7);
    p.drawRect(7, 16, 7, 7);
    p.drawRect(16, 16, 7, 7);
}

void glyphListView(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int y : {8, 14, 20}) {
        p.drawRect(6, y, 3, 3);
        p.drawRect(11, y, 13, 3);
    }
}

void glyphSignOut(QPainter& p, const QColor& c) {
    QPainterPath ring;
    // The box is centred at 15,16, with the stem at x 14 to 16 on its centre line; the arc runs
    // 290° from 125° to 55°, so the gap spans 55° to 125° around the top.
    const QRectF box(7, 8, 16, 16);
    // Gap at the top leaves room for the stem.
    ring.arcMoveTo(box, 125);
    ring.arcTo(box, 125, 290);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, 2));
    p.drawPath(ring);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(14, 5, 2, 11));
}

using Glyph = void (*)(QPainter&, const QColor&);

// At rest: hard-edged glyph on pure magenta, so masking leaves no pink fringe.
QImage buttonOut(Glyph g) {
    // The glyph is drawn antialiased into a transparent layer only to measure coverage. The loop
    // then keeps two colours: kGlyph where alpha is at least 128 and magenta elsewhere, so a pixel
    // covered 40% (alpha 102) becomes magenta.
    QImage layer(30, 30, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        g(p, kGlyph);
    }
    QImage out(30, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            out.setPixel(x, y, qAlpha(layer.pixel(x, y)) >= 128 ? kGlyph.rgb() : kMagenta.rgb());
    return out;
}

// Hovered/pressed: tile drawn aliased; glyph antialiased only against the tile fill.
QImage buttonIn(Glyph g) {
    // Aliased fills give a tile of fill colour from 2 to 27, with edge lines on rows and columns 1
    // and 28 that each span only 3 to 26; the single corner pixels then step the outline
    // diagonally.
    QImage img(30, 30, QImage::Format_RGB32);
    img.fill(kMagenta);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(2, 2, 26, 26, kTileFill);
    p.fillRect(3, 1, 24, 1, kTileEdge);
    p.fillRect(3, 28, 24, 1, kTileEdge);
    p.fillRect(1, 3, 1, 24, kTileEdge);
    p.fillRect(28, 3, 1, 24, kTileEdge);
    // Single-pixel diagonals round the corners without blending into magenta.
    for (QPoint pt : {QPoint(2, 2), QPoint(27, 2), QPoint(2, 27), QPoint(27, 27)})
        p.fillRect(pt.x(), pt.y(), 1, 1, kTileEdge);
    p.setRenderHint(QPainter::Antialiasing, true);
    g(p, kBlue);
    return img;
}

QImage personPicture() {
    // RGB32 has no alpha, so the gradient fill covers every pixel first; the head circle and the
    // curved shoulders, which start at the bottom edge, are drawn over it.
    QImage img(60, 60, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient bg(0, 0, 0, 60);
    bg.setColorAt(0, Qt::white);
    bg.setColorAt(1, QColor(0xEC, 0xEE, 0xF1));
    p.fillRect(img.rect(), bg);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC4, 0xC9, 0xCF));
    p.drawEllipse(QPointF(30, 22), 11, 11);
    QPainterPath body;
    body.moveTo(8, 60);
    body.cubicTo(8, 44, 17, 37, 30, 37);
    body.cubicTo(43, 37, 52, 44, 52, 60);
    body.closeSubpath();
    p.drawPath(body);
    return img;
}

QImage icon(int s, const Painter& draw) {
    // Every icon starts fully transparent, and ARGB keeps antialiased edges as partial alpha.
    QImage img(s, s, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p, s);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    // The application object is created before the argument check, since Qt needs it for fonts and
    // text drawing.
    QGuiApplication app(argc, argv);
    // Exit codes: 2 for wrong usage, and 1 when a folder cannot be made or, at the end, when any
    // save failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    if (!root.mkpath(QStringLiteral("icons")) || !root.mkpath(QStringLiteral("bitmaps"))) {
        std::fprintf(stderr, "cannot create folders under %s\n", argv[1]);
        return 1;
    }

    // Each id becomes the file name icons/<id>_<size>.png, written at 16 and 64, so 17 definitions
    // give 34 files.
    struct IconDef {
        int id;
        Painter draw;
    };
    auto typed = [](QColor band, const char* text) {
        return Painter([band, text](QPainter& p, int s) {
            drawTypedPage(p, s, band, QString::fromLatin1(text));
        });
    };
    const IconDef icons[] = {
        {30001, [](QPainter& p, int s) { drawDot(p, s, kRed); }},
        {30002, [](QPainter& p, int s) { drawDot(p, s, kGrey); }},
        {30003, [](QPainter& p, int s) { drawDot(p, s, kGreen); }},
        {30004, [](QPainter& p, int s) { drawSync(p, s, kBlue); }},
        {30005, [](QPainter& p, int s) { drawSync(p, s, kGrey); }},
        {30006, drawOpenFolder},
        {30007, drawListFolder},
        {30008, drawUploadTile},
        {30009, drawPage},
        {31000, typed(kBlue, "DWG")},
        {31001, typed(QColor(0x1F, 0x4E, 0x9C), "DOC")},
        {31002, typed(QColor(0x12, 0x8C, 0x8C), "DXF")},
        {31003, typed(QColor(0x8E, 0x44, 0xAD), "GIF")},
        {31004, typed(QColor(0xE8, 0x7A, 0x1C), "JPG")},
        {31005, typed(kRed, "PDF")},
        {31007, typed(kGreen, "PNG")},
        {31008, typed(QColor(0x70, 0x76, 0x7C), "TXT")},
    };
    for (const IconDef& d : icons)
        for (int s : {16, 64})
            save(icon(s, d.draw),
                 root.filePath(QStringLiteral("icons/%1_%2.png").arg(d.id).arg(s)));

    // Each button yields two bitmaps: the at-rest one under outId from buttonOut, and the hovered
    // or pressed one under inId from buttonIn. With the person picture, that makes 17 files in
    // bitmaps.
    struct ButtonDef {
        int outId;
        int inId;
        Glyph glyph;
    };
    const ButtonDef buttons[] = {
        {30011, 30012, glyphUpload},   {30013, 30014, glyphDelete},  {30015, 30016, glyphNewFolder},
        {30017, 30018, glyphRefresh},  {30019, 30020, glyphSearch},  {30021, 30022, glyphIconView},
        {30023, 30024, glyphListView}, {30025, 30026, glyphSignOut},
    };
    for (const ButtonDef& b : buttons) {
        save(buttonOut(b.glyph), root.filePath(QStringLiteral("bitmaps/%1.png").arg(b.outId)));
        save(buttonIn(b.glyph), root.filePath(QStringLiteral("bitmaps/%1.png").arg(b.inId)));
    }
    save(personPicture(), root.filePath(QStringLiteral("bitmaps/30010.png")));

    return g_ok ? 0 : 1;
}
