// Draws Orvanta's artwork: the window background, the main window's tiles, the start button,
// the splash, the help picture and the icons. Run it through orvanta/resources/draw_artwork.sh
// (or the build target orvanta_artwork) to remake the committed PNG files.
//
// Every picture is cut from one scene so that the margins around the tiles match the
// background pixels beneath them exactly: the tiles are opaque 24-bit pictures.
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>
#include <cstdio>
#include <functional>

namespace {

// One palette for everything.
const QColor kNavy(0x1d, 0x35, 0x57);
const QColor kNavyDeep(0x12, 0x24, 0x3d);
const QColor kTeal(0x1f, 0x8a, 0x8a);
const QColor kTealLight(0x3f, 0xb6, 0xa8);
const QColor kAmber(0xe0, 0x8a, 0x2e);
const QColor kAmberLight(0xf2, 0xb1, 0x5a);
const QColor kIndigo(0x3d, 0x5a, 0x98);
const QColor kIndigoLight(0x5b, 0x7f, 0xc4);
const QColor kCream(0xf6, 0xec, 0xd2);
const QColor kPaper(0xf7, 0xf4, 0xec);
const QColor kPaperShade(0xec, 0xe6, 0xd6);
const QColor kInk(0x24, 0x2a, 0x33);

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kHeaderHeight = 58;
constexpr int kFooterTop = 452;

QFont CjkFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({"Noto Sans CJK SC", "Noto Sans CJK", "WenQuanYi Zen Hei", "Sans"});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QFont LatinFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({"DejaVu Sans", "Noto Sans", "Sans"});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The logo mark: a page with text lines under a magnifying glass.
void DrawMark(QPainter& p, QPointF centre, qreal size, const QColor& page, const QColor& ink,
              const QColor& lens) {
    p.save();
    p.translate(centre);
    p.scale(size / 100.0, size / 100.0);
    p.setRenderHint(QPainter::Antialiasing);
    // page with a folded corner
    QPainterPath sheet;
    sheet.moveTo(-34, -44);
    sheet.lineTo(16, -44);
    sheet.lineTo(34, -26);
    sheet.lineTo(34, 44);
    sheet.lineTo(-34, 44);
    sheet.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(page);
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(16, -44);
    fold.lineTo(16, -26);
    fold.lineTo(34, -26);
    fold.closeSubpath();
    p.setBrush(page.darker(118));
    p.drawPath(fold);
    p.setBrush(ink);
    for (int i = 0; i < 5; ++i) {
        const qreal w = (i == 4) ? 30 : 52;
        p.drawRoundedRect(QRectF(-24, -26 + i * 12, w, 5), 2.5, 2.5);
    }
    // magnifier
    QPen ring(lens, 9);
    ring.setCapStyle(Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(QPointF(14, 14), 22, 22);
    QPen handle(lens, 13);
    handle.setCapStyle(Qt::RoundCap);
    p.setPen(handle);
    p.drawLine(QPointF(31, 31), QPointF(48, 48));
    p.restore();
}

void DrawGlobe(QPainter& p, QPointF c, qreal r, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, r / 9.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    const qreal dy = r * 0.52;
    const qreal dx = r * 0.85;
    p.drawLine(QPointF(c.x() - dx, c.y() - dy), QPointF(c.x() + dx, c.y() - dy));
    p.drawLine(QPointF(c.x() - dx, c.y() + dy), QPointF(c.x() + dx, c.y() + dy));
    p.restore();
}

void DrawBriefcase(QPainter& p, QPointF c, qreal s, const QColor& colour, const QColor& hole) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, s * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - s * 0.22, c.y() - s * 0.52, s * 0.44, s * 0.3), s * 0.06,
                      s * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(c.x() - s * 0.6, c.y() - s * 0.34, s * 1.2, s * 0.82), s * 0.1,
                      s * 0.1);
    p.setBrush(hole);
    p.drawRect(QRectF(c.x() - s * 0.6, c.y() - s * 0.02, s * 1.2, s * 0.06));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(c.x() - s * 0.1, c.y() - s * 0.08, s * 0.2, s * 0.18), s * 0.03,
                      s * 0.03);
    p.restore();
}

void DrawBook(QPainter& p, QPointF c, qreal s, const QColor& colour, const QColor& spine) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int side = -1; side <= 1; side += 2) {
        QPainterPath leaf;
        leaf.moveTo(c.x(), c.y() - s * 0.3);
        leaf.cubicTo(c.x() + side * s * 0.3, c.y() - s * 0.48, c.x() + side * s * 0.55,
                     c.y() - s * 0.45, c.x() + side * s * 0.7, c.y() - s * 0.38);
        leaf.lineTo(c.x() + side * s * 0.7, c.y() + s * 0.42);
        leaf.cubicTo(c.x() + side * s * 0.55, c.y() + s * 0.36, c.x() + side * s * 0.3,
                     c.y() + s * 0.36, c.x(), c.y() + s * 0.5);
        leaf.closeSubpath();
        p.setBrush(colour);
        p.drawPath(leaf);
    }
    p.setPen(QPen(spine, s * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x(), c.y() - s * 0.28), QPointF(c.x(), c.y() + s * 0.46));
    for (int side = -1; side <= 1; side += 2)
        for (int i = 0; i < 3; ++i) {
            const qreal y = c.y() - s * 0.16 + i * s * 0.17;
            p.drawLine(QPointF(c.x() + side * s * 0.14, y),
                       QPointF(c.x() + side * s * 0.55, y - s * 0.04));
        }
    p.restore();
}

void PaintBackground(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // body: warm paper with a faint grid, so dark text reads everywhere
    p.fillRect(0, 0, kWidth, kHeight, kPaper);
    p.setPen(QColor(0xee, 0xe9, 0xdc));
    for (int x = 0; x < kWidth; x += 20) p.drawLine(x, kHeaderHeight, x, kFooterTop);
    for (int y = kHeaderHeight; y < kFooterTop; y += 20) p.drawLine(0, y, kWidth, y);
    // header band
    QLinearGradient header(0, 0, kWidth, 0);
    header.setColorAt(0, kNavyDeep);
    header.setColorAt(1, kNavy);
    p.fillRect(0, 0, kWidth, kHeaderHeight, header);
    p.fillRect(0, kHeaderHeight, kWidth, 3, kTeal);
    DrawMark(p, QPointF(34, 29), 40, kCream, kNavy, kTealLight);
    p.setPen(Qt::white);
    p.setFont(LatinFont(22, true));
    p.drawText(QRect(62, 6, 200, 30), Qt::AlignLeft | Qt::AlignVCenter, "Orvanta");
    p.setPen(kCream);
    p.setFont(CjkFont(13, false));
    p.drawText(QRect(63, 33, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("文章相似度检测"));
    // footer band
    p.fillRect(0, kFooterTop, kWidth, kHeight - kFooterTop, kPaperShade);
    p.fillRect(0, kFooterTop, kWidth, 1, QColor(0xd8, 0xcf, 0xb8));
    p.setPen(QColor(0x7a, 0x70, 0x5c));
    p.setFont(CjkFont(12, false));
    p.drawText(QRect(0, kFooterTop, kWidth - 20, kHeight - kFooterTop),
               Qt::AlignRight | Qt::AlignVCenter,
               QString::fromUtf8("Orvanta · 论文相似度在线检测"));
    // a thin frame so the borderless window has an edge
    p.setPen(QPen(kNavyDeep, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, kWidth - 1, kHeight - 1);
}

// A tile face on top of the background piece it will cover.
QImage Tile(const QImage& background, QRect where, const QColor& top, const QColor& bottom,
            const std::function<void(QPainter&, QRectF)>& decorate) {
    QImage tile = background.copy(where).convertToFormat(QImage::Format_RGB32);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(0, 0, where.width(), where.height()).adjusted(4, 4, -4, -4);
    // soft shadow
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 28));
    p.drawRoundedRect(face.translated(0, 2), 10, 10);
    QLinearGradient fill(face.topLeft(), face.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setBrush(fill);
    p.drawRoundedRect(face, 10, 10);
    // a light sheen on the upper half
    QLinearGradient sheen(face.topLeft(), QPointF(face.left(), face.center().y()));
    sheen.setColorAt(0, QColor(255, 255, 255, 40));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(sheen);
    p.drawRoundedRect(face, 10, 10);
    decorate(p, face);
    p.end();
    return tile;
}

void Caption(QPainter& p, QRectF area, const QString& text, int pixelSize) {
    p.setFont(CjkFont(pixelSize, true));
    p.setPen(QColor(0, 0, 0, 50));
    p.drawText(area.translated(0, 1.5), Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.drawText(area, Qt::AlignCenter, text);
}

QImage Splash() {
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(320, 200), 420);
    glow.setColorAt(0, kNavy.lighter(125));
    glow.setColorAt(1, kNavyDeep);
    p.fillRect(img.rect(), glow);
    // quiet rings behind the mark
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(QColor(255, 255, 255, 14 + i * 4), 2));
        p.drawEllipse(QPointF(320, 170), 150 - i * 28, 150 - i * 28);
    }
    DrawMark(p, QPointF(316, 166), 150, kCream, kNavy, kTealLight);
    p.setPen(Qt::white);
    p.setFont(LatinFont(44, true));
    p.drawText(QRect(0, 270, kWidth, 60), Qt::AlignCenter, "Orvanta");
    p.setPen(kCream);
    p.setFont(CjkFont(24, false));
    p.drawText(QRect(0, 330, kWidth, 40), Qt::AlignCenter, QString::fromUtf8("文章相似度检测"));
    p.fillRect(QRect(250, 380, 140, 3), kTeal);
    p.setPen(QColor(0xb8, 0xc6, 0xd8));
    p.setFont(CjkFont(14, false));
    p.drawText(QRect(0, 395, kWidth, 30), Qt::AlignCenter,
               QString::fromUtf8("逐段比对 · 标出相似内容 · 生成 Word 报告"));
    p.setPen(QPen(kTeal, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, kWidth - 2, kHeight - 2));
    p.end();
    return img;
}

QImage HelpPicture() {
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    PaintBackground(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(kInk);
    p.setFont(CjkFont(24, true));
    p.drawText(QRect(0, 74, kWidth, 40), Qt::AlignCenter, QString::fromUtf8("使用说明"));
    struct Step {
        const char* title;
        const char* detail;
        QColor colour;
    };
    const Step steps[] = {
        {"选择文章", "在主界面点击“开始检测”，再点击“......”选择 Word 文档（.doc 或 .docx）。",
         kTeal},
        {"开始检测", "点击“开始检测”按钮。程序逐段读取文章，在线比对每个片段，并显示进度和计时。",
         kAmber},
        {"查看报告",
         "检测完成后显示总相似度。点击“查看检测报告”打开报告，相似段落标为红色；点击“打开目录”打开"
         "报告所在文件夹。",
         kIndigo},
    };
    int y = 128;
    int n = 1;
    for (const Step& s : steps) {
        const QRectF card(60, y, 520, 92);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 22));
        p.drawRoundedRect(card.translated(0, 2), 10, 10);
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 10, 10);
        p.setBrush(s.colour);
        p.drawEllipse(QPointF(card.left() + 40, card.center().y()), 22, 22);
        p.setPen(Qt::white);
        p.setFont(LatinFont(22, true));
        p.drawText(QRectF(card.left() + 18, card.center().y() - 22, 44, 44), Qt::AlignCenter,
                   QString::number(n));
        p.setPen(s.colour.darker(115));
        p.setFont(CjkFont(17, true));
        p.drawText(QRectF(card.left() + 80, card.top() + 10, 420, 26),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s.title));
        p.setPen(kInk);
        p.setFont(CjkFont(13, false));
        p.drawText(QRectF(card.left() + 80, card.top() + 38, 424, 50),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(s.detail));
        y += 104;
        ++n;
    }
    p.setPen(QColor(0x7a, 0x70, 0x5c));
    p.setFont(CjkFont(13, false));
    p.drawText(QRect(20, kFooterTop, 300, kHeight - kFooterTop), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("点击任意处关闭"));
    p.end();
    return img;
}

QImage Icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = size * 0.2;
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, kNavy.lighter(115));
    fill.setColorAt(1, kNavyDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(size * 0.03, size * 0.03, size * 0.94, size * 0.94), r, r);
    DrawMark(p, QPointF(size * 0.46, size * 0.47), size * 0.78, kCream, kNavy, kTealLight);
    p.end();
    return img;
}

bool Save(const QImage& img, const QString& dir, const QString& name, bool opaque) {
    const QImage out = opaque ? img.convertToFormat(QImage::Format_RGB888)
                              : img.convertToFormat(QImage::Format_ARGB32);
    const QString path = dir + "/" + name;
    if (!out.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: draw_artwork OUTPUT_DIR\n");
        return 2;
    }
    const QString dir = args[1];
    QDir().mkpath(dir);

    QImage background(kWidth, kHeight, QImage::Format_RGB32);
    {
        QPainter p(&background);
        PaintBackground(p);
    }

    // Main window tiles, at the places the window puts them.
    const QImage viewer = Tile(
        background, QRect(25, 111, 138, 139), kIndigoLight, kIndigo, [](QPainter& p, QRectF f) {
            DrawGlobe(p, QPointF(f.center().x(), f.center().y() - 4), 36, Qt::white);
        });
    const QImage job =
        Tile(background, QRect(163, 111, 139, 139), kAmberLight, kAmber, [](QPainter& p, QRectF f) {
            DrawBriefcase(p, QPointF(f.center().x(), f.top() + 58), 62, Qt::white, kAmber);
            Caption(p, QRectF(f.left(), f.bottom() - 44, f.width(), 34),
                    QString::fromUtf8("找工作"), 20);
        });
    const QImage help =
        Tile(background, QRect(25, 250, 277, 118), kTealLight, kTeal, [](QPainter& p, QRectF f) {
            DrawBook(p, QPointF(f.left() + 54, f.center().y()), 58, Qt::white, kTeal);
            Caption(p, QRectF(f.left() + 100, f.top(), f.width() - 108, f.height()),
                    QString::fromUtf8("论文帮助中心"), 22);
        });
    const QImage start =
        Tile(background, QRect(302, 111, 309, 257), kNavy.lighter(135), kNavy,
             [](QPainter& p, QRectF f) {
                 DrawMark(p, QPointF(f.center().x(), f.top() + 92), 120, kCream, kNavy, kTealLight);
                 Caption(p, QRectF(f.left(), f.bottom() - 84, f.width(), 46),
                         QString::fromUtf8("开始检测"), 34);
                 p.setPen(QColor(0xcf, 0xdc, 0xec));
                 p.setFont(CjkFont(13, false));
                 p.drawText(QRectF(f.left(), f.bottom() - 38, f.width(), 24), Qt::AlignCenter,
                            QString::fromUtf8("支持 .doc / .docx 文档"));
             });
    // The selection dialog's start button.
    const QImage startButton =
        Tile(background, QRect(165, 238, 314, 139), kTealLight, kTeal, [](QPainter& p, QRectF f) {
            DrawMark(p, QPointF(f.left() + 72, f.center().y()), 92, kCream, kTeal.darker(130),
                     kNavy);
            Caption(p, QRectF(f.left() + 124, f.top(), f.width() - 134, f.height()),
                    QString::fromUtf8("开始检测"), 32);
        });

    bool ok = Save(background, dir, "bmp140_background.png", true);
    ok &= Save(start, dir, "bmp141_start_tile.png", true);
    ok &= Save(job, dir, "bmp142_job_tile.png", true);
    ok &= Save(viewer, dir, "bmp143_viewer_tile.png", true);
    ok &= Save(help, dir, "bmp144_help_tile.png", true);
    ok &= Save(startButton, dir, "bmp147_start_button.png", true);
    ok &= Save(Splash(), dir, "bmp149_splash.png", true);
    ok &= Save(HelpPicture(), dir, "bmp153_help_picture.png", true);
    ok &= Save(Icon(64), dir, "icon128_64.png", false);
    for (int size : {16, 24, 32, 48})
        ok &= Save(Icon(size), dir, QString("icon157_%1.png").arg(size), false);
    return ok ? 0 : 1;
}
