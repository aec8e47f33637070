// Draws the profile pictures named by the catalog's IconName values into a
// folder as 32 x 32 PNG files.  The pictures are kept in the source tree;
// this program is run by hand after the drawing changes:
//   ninja ffw_draw_profile_icons
//   QT_QPA_PLATFORM=offscreen build/tools/ffw_draw_profile_icons src/profiles/icons
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Every picture is a square of kSize pixels. The drawing functions use fixed coordinates in a 0 to
// 32 space, and main does not scale the painter.
constexpr int kSize = 32;

// Labels of up to three characters get a 10-pixel font at normal width. Longer ones such as "WEBM"
// or "COPY" get an 8-pixel semi-condensed font, so that four letters fit across the bands. The
// text is bold and centred in box.
void DrawLabel(QPainter &p, const QRectF &box, const QString &text, const QColor &color)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(text.size() <= 3 ? 10 : 8);
    f.setStretch(text.size() <= 3 ? QFont::Unstretched : QFont::SemiCondensed);
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

// A file sheet with a folded corner, a coloured band and the format's name.
void DrawFileIcon(QPainter &p, const QString &label, const QColor &color)
{
    // Coordinates ending in .5 put the 1-pixel pen on pixel centres, so antialiased edges stay
    // sharp. The top-right corner is cut off diagonally from (20.5, 1.5) to (27.5, 8.5) to make
    // room for the fold.
    QPainterPath sheet;
    sheet.moveTo(5.5, 1.5);
    sheet.lineTo(20.5, 1.5);
    sheet.lineTo(27.5, 8.5);
    sheet.lineTo(27.5, 30.5);
    sheet.lineTo(5.5, 30.5);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(90, 100, 110), 1));
    p.setBrush(QColor(250, 251, 252));
    p.drawPath(sheet);
    // The fold is drawn after the sheet, so its darker fill lies on top of it.
    QPainterPath fold;
    fold.moveTo(20.5, 1.5);
    fold.lineTo(20.5, 8.5);
    fold.lineTo(27.5, 8.5);
    p.setBrush(QColor(215, 222, 228));
    p.drawPath(fold);
    // Lines of "content" above the band.
    p.setPen(QPen(color.lighter(150), 1));
    // This draws three lines, at y 6, 9 and 12. The first ends at x 17.5, left of the fold that
    // reaches down to y 8.5. The other two run on to 24.5.
    for (int y = 6; y <= 12; y += 3)
        p.drawLine(QPointF(8.5, y + 0.5), QPointF(y < 9 ? 17.5 : 24.5, y + 0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The band covers y 16 to 28, and the label uses the same box, so its text is centred in the
    // band.
    p.drawRoundedRect(QRectF(1, 16, 30, 12), 2, 2);
    DrawLabel(p, QRectF(1, 16, 30, 12), label, Qt::white);
}

// A portable player or phone: a rounded body with a screen.
void DrawHandheld(QPainter &p, const QColor &body, bool wheel, bool wide)
{
    // When wide is set, a landscape body with a screen between two round buttons is drawn and the
    // function returns early, ignoring wheel. Otherwise the body is upright.
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body);
    if (wide) {
        p.drawRoundedRect(QRectF(1.5, 8.5, 29, 15), 6, 6);
        p.setBrush(QColor(40, 110, 200));
        p.drawRect(QRectF(8.5, 10.5, 15, 11));
        p.setBrush(QColor(200, 200, 200));
        p.drawEllipse(QPointF(4.5, 16), 1.5, 1.5);
        p.drawEllipse(QPointF(27.5, 16), 1.5, 1.5);
        return;
    }
    p.drawRoundedRect(QRectF(7.5, 1.5, 17, 29), 3, 3);
    p.setBrush(QColor(40, 110, 200));
    // With a wheel the screen spans y 4.5 to 15.5, leaving room for the wheel of radius 5 centred
    // at y 23. Without one it reaches 24.5, above the single button at 27.5.
    p.drawRect(QRectF(9.5, 4.5, 13, wheel ? 11 : 20));
    if (wheel) {
        p.setBrush(QColor(235, 235, 235));
        p.drawEllipse(QPointF(16, 23), 5, 5);
        // A small disc in the body colour turns the wheel into a ring around a centre button.
        p.setBrush(body);
        p.drawEllipse(QPointF(16, 23), 1.8, 1.8);
    } else {
        p.setBrush(QColor(230, 230, 230));
        p.drawEllipse(QPointF(16, 27.5), 1.5, 1.5);
    }
}

void DrawConsole(QPainter &p, const QString &label, const QColor &color)
{
    p.setPen(QPen(color.darker(170), 1));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(2.5, 9.5, 27, 13), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(color.lighter(160));
    p.drawRect(QRectF(5, 18, 22, 1));
    // The label box is 9 pixels high at the top of the body, so the text sits above the lighter
    // stripe at y 18.
    DrawLabel(p, QRectF(2.5, 9.5, 27, 9), label, Qt::white);
}

void DrawXbox(QPainter &p)
{
    p.setPen(QPen(QColor(30, 90, 30), 1));
    p.setBrush(QColor(80, 170, 60));
    p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    // A 4-pixel white pen with round caps draws a cross over the circle.
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(22, 22));
    p.drawLine(QPointF(22, 10), QPointF(10, 22));
}

void DrawAndroid(QPainter &p)
{
    const QColor green(140, 190, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    // Angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half of the 18 by 16
    // ellipse. That leaves a dome with its flat edge at y 11, 1.5 pixels above the body at 12.5.
    p.drawChord(QRectF(7, 3, 18, 16), 0, 180 * 16);  // head
    p.drawRoundedRect(QRectF(7, 12.5, 18, 13), 2, 2);  // body
    p.drawRoundedRect(QRectF(2.5, 12.5, 3.5, 10), 1.7, 1.7);
    p.drawRoundedRect(QRectF(26, 12.5, 3.5, 10), 1.7, 1.7);
    p.drawRoundedRect(QRectF(10, 24, 4, 7), 2, 2);
    p.drawRoundedRect(QRectF(18, 24, 4, 7), 2, 2);
    // The two antennae need a pen, and it is dropped again before the eyes.
    p.setPen(QPen(green, 1.2));
    p.drawLine(QPointF(10, 3), QPointF(12, 6));
    p.drawLine(QPointF(22, 3), QPointF(20, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12.5, 8), 1.2, 1.2);
    p.drawEllipse(QPointF(19.5, 8), 1.2, 1.2);
}

// A play triangle, the mark of a video inside a place it goes to.
void DrawPlay(QPainter &p, QPointF centre, double size, const QColor &color)
{
    // The back edge lies 0.4 × size left of centre and the tip 0.55 × size right of it, and the
    // shape is size pixels tall. Size 10 at (16.5, 13.5) spans x 12.5 to 22 and y 8.5 to 18.5. All
    // three callers pass a centre x of 16.5.
    QPainterPath play;
    play.moveTo(centre.x() - size * 0.4, centre.y() - size * 0.5);
    play.lineTo(centre.x() + size * 0.55, centre.y());
    play.lineTo(centre.x() - size * 0.4, centre.y() + size * 0.5);
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(play);
}

// A video site's upload: a rounded screen with an arrow going up.
void DrawUpload(QPainter &p)
{
    const QColor red(205, 40, 40);
    p.setPen(QPen(red.darker(150), 1));
    p.setBrush(red);
    p.drawRoundedRect(QRectF(1.5, 6.5, 29, 20), 6, 6);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The shaft runs up from y 22 to 11. The two head strokes meet at (16, 10.5), with round joins
    // and caps.
    p.drawLine(QPointF(16, 22), QPointF(16, 11));
    p.drawLine(QPointF(11, 15.5), QPointF(16, 10.5));
    p.drawLine(QPointF(21, 15.5), QPointF(16, 10.5));
}

// A chat: a speech bubble holding a video.
void DrawChat(QPainter &p)
{
    const QColor blue(40, 150, 220);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1.5, 3.5, 29, 20), 7, 7);
    QPainterPath tail;
    tail.moveTo(7, 21);
    tail.lineTo(5, 29.5);
    tail.lineTo(14, 22);
    tail.closeSubpath();
    p.setPen(QPen(blue.darker(150), 1));
    p.setBrush(blue);
    // United merges the bubble and its tail into one outline, so the pen traces their joint edge
    // only once, with no seam inside.
    p.drawPath(bubble.united(tail));
    DrawPlay(p, QPointF(16.5, 13.5), 10, Qt::white);
}

// A short, upright video: a phone held upright playing it.
void DrawVertical(QPainter &p)
{
    const QColor body(30, 30, 35);
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(8.5, 1.5, 15, 29), 3, 3);
    p.setBrush(QColor(230, 50, 110));
    p.drawRect(QRectF(10.5, 4.5, 11, 22));
    DrawPlay(p, QPointF(16.5, 15.5), 7, Qt::white);
}

// A media server's screen: a television on its stand.
void DrawScreen(QPainter &p)
{
    const QColor frame(45, 50, 60);
    p.setPen(QPen(frame.darker(150), 1));
    p.setBrush(frame);
    p.drawRoundedRect(QRectF(1.5, 4.5, 29, 19), 2, 2);
    p.setBrush(QColor(230, 160, 30));
    p.drawRect(QRectF(3.5, 6.5, 25, 15));
    // The stand's neck and foot are drawn without a pen in the frame colour, below the frame at y
    // 23.5.
    p.setPen(Qt::NoPen);
    p.setBrush(frame);
    p.drawRect(QRectF(14, 23.5, 4, 4));
    p.drawRoundedRect(QRectF(9, 27, 14, 2.5), 1, 1);
    DrawPlay(p, QPointF(16.5, 14), 8, Qt::white);
}

// Editing: a clapperboard.
void DrawClapper(QPainter &p)
{
    const QColor dark(40, 40, 45);
    p.setPen(QPen(dark.darker(150), 1));
    p.setBrush(dark);
    p.drawRect(QRectF(2.5, 12.5, 27, 17));
    // The stick is drawn in a coordinate system moved to the body's top-left corner and turned by
    // -14 degrees, so it tilts upwards from there. restore brings back the plain system, so the
    // label is not rotated.
    p.save();
    p.translate(2.5, 12.5);
    p.rotate(-14);
    p.drawRect(QRectF(0, -6, 27, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // x takes the values 2, 9, 16 and 23, giving four slanted white stripes on the stick.
    for (int x = 2; x < 26; x += 7)
        p.drawPolygon(QPolygonF({QPointF(x, -6), QPointF(x + 3.5, -6), QPointF(x + 1.5, 0), QPointF(x - 2, 0)}));
    p.restore();
    // The label box starts at y 15, below the stick's hinge corner.
    DrawLabel(p, QRectF(2.5, 15, 27, 14), QStringLiteral("EDIT"), Qt::white);
}

// An archive: a storage box with a label.
void DrawArchive(QPainter &p)
{
    const QColor box(150, 110, 60);
    p.setPen(QPen(box.darker(160), 1));
    // The lid is drawn lighter and 4 pixels wider than the box under it.
    p.setBrush(box.lighter(120));
    p.drawRect(QRectF(1.5, 4.5, 29, 7));
    p.setBrush(box);
    p.drawRect(QRectF(3.5, 11.5, 25, 18));
    p.setBrush(QColor(250, 245, 230));
    p.drawRect(QRectF(10.5, 15.5, 11, 6));
}

// Name is both the resource name that IconName values refer to and the base of the output file
// name.
struct Icon {
    const char *Name;
    std::function<void(QPainter &)> Draw;
};

// These shared colours keep related formats alike: video, audio, the Flash pair and the phone
// formats.
QColor Video() { return QColor(40, 100, 190); }
QColor Audio() { return QColor(200, 110, 20); }
QColor Flash() { return QColor(190, 30, 40); }
QColor Phone() { return QColor(30, 140, 120); }

// The lambda keeps the label pointer. Every caller passes a string literal, which lasts for the
// whole program.
std::function<void(QPainter &)> File(const char *label, QColor color)
{
    return [label, color](QPainter &p) { DrawFileIcon(p, QString::fromLatin1(label), color); };
}

} // namespace

int main(int argc, char **argv)
{
    // The application object is made before the argument check because QFont and text painting
    // need a QGuiApplication.
    QGuiApplication app(argc, argv);
    // The exit codes are 2 for wrong usage, 1 for a file that could not be written, and 0 for
    // success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // The folder is neither checked nor created here; if it cannot be written into, the first save
    // fails.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const Icon icons[] = {
        {"ICONAVI", File("AVI", Video())},
        {"ICONMP4", File("MP4", Video())},
        {"ICONWMV", File("WMV", QColor(20, 130, 200))},
        {"ICONMPG", File("MPG", Video())},
        {"ICONDVD", File("DVD", QColor(90, 60, 160))},
        {"ICONMOV", File("MOV", QColor(70, 80, 90))},
        {"ICONMKV", File("MKV", QColor(60, 120, 160))},
        {"ICONASF", File("ASF", QColor(20, 130, 200))},
        {"ICON3GP", File("3GP", Phone())},
        {"ICON3G2", File("3G2", Phone())},
        {"ICONRM", File("RM", QColor(40, 60, 140))},
        {"ICONOGG", File("OGG", QColor(120, 90, 50))},
        {"ICONWEBM", File("WEBM", QColor(60, 140, 60))},
        {"ICONFLV", File("FLV", Flash())},
        {"ICONSWF", File("SWF", Flash())},
        {"ICONMP3", File("MP3", Audio())},
        {"ICONAAC", File("AAC", Audio())},
        {"ICONM4A", File("M4A", Audio())},
        {"ICONWAV", File("WAV", Audio())},
        {"ICONWMA", File("WMA", QColor(20, 130, 200))},
        {"ICONAC3", File("AC3", QColor(110, 110, 120))},
        {"ICONFLAC", File("FLAC", Audio())},
        {"ICONMP2", File("MP2", Audio())},
        // Streams moved as they are, into whatever container the source has.
        {"ICONCOPY", File("COPY", QColor(100, 110, 120))},
        {"ICONIPOD", [](QPainter &p) { DrawHandheld(p, QColor(235, 235, 238), true, false); }},
        {"ICONIPHONE", [](QPainter &p) { DrawHandheld(p, QColor(40, 40, 45), false, false); }},
        {"ICONPSP", [](QPainter &p) { DrawHandheld(p, QColor(30, 30, 35), false, true); }},
        {"ICONPS3", [](QPainter &p) { DrawConsole(p, QStringLiteral("PS3"), QColor(30, 30, 35)); }},
        {"ICONXBOX", [](QPainter &p) { DrawXbox(p); }},
        {"ICONANDROID", [](QPainter &p) { DrawAndroid(p); }},
        // Today's codecs and the places videos go to now.
        {"ICONHEVC", File("HEVC", QColor(20, 120, 130))},
        {"ICONAV1", File("AV1", QColor(50, 150, 90))},
        {"ICONVP9", File("VP9", QColor(60, 140, 60))},
        {"ICONOPUS", File("OPUS", Audio())},
        {"ICONGIF", File("GIF", QColor(150, 60, 170))},
        {"ICONUPLOAD", [](QPainter &p) { DrawUpload(p); }},
        {"ICONCHAT", [](QPainter &p) { DrawChat(p); }},
        {"ICONVERTICAL", [](QPainter &p) { DrawVertical(p); }},
        {"ICONSERVER", [](QPainter &p) { DrawScreen(p); }},
        {"ICONEDIT", [](QPainter &p) { DrawClapper(p); }},
        {"ICONARCHIVE", [](QPainter &p) { DrawArchive(p); }},
    };
    for (const Icon &icon : icons) {
        // Each picture starts fully transparent, so whatever no shape covers stays see-through in
        // the PNG.
        QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        icon.Draw(p);
        // The painter is ended before the image is saved.
        p.end();
        // For example, "ICONFLV" is written as ICONFLV.png in the output folder.
        const QString file = out.filePath(QString::fromLatin1(icon.Name) + QStringLiteral(".png"));
        if (!img.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            // The program stops at the first failure. The pictures written before it stay in the
            // folder.
            return 1;
        }
    }
    return 0;
}
