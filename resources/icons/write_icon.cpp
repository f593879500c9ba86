// Writes a Windows icon file for a program's icon resource (windres): the images of the PNG
// files named, or Renewel's drawn icon at the sizes Explorer asks for. Each image is stored as
// a 32-bit DIB with its AND mask, which every Windows version and Wine read.
//   write_icon OUT.ico FILE.png...
//   write_icon OUT.ico --renewel
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QtEndian>
#include <cstdio>
#include <vector>

#include "renewel/gui/renewel_icon.h"

namespace {

void Put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void Put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// BITMAPINFOHEADER (twice the height: colour rows, then the mask's), the BGRA rows bottom
// up, then the 1-bit AND mask, its rows padded to 32 bits.
QByteArray Dib(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    Put32(out, 40);
    Put32(out, static_cast<quint32>(w));
    Put32(out, static_cast<quint32>(2 * h));
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<quint32>(w * h * 4 + maskStride * h));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) Put32(out, row[x]);  // ARGB32 is BGRA in memory order
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(maskStride, '\0');
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
        out.append(mask);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // A build step: no screen, no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: write_icon OUT.ico FILE.png... | OUT.ico --renewel\n");
        return 2;
    }
    std::vector<QImage> images;
    if (QByteArray(argv[2]) == "--renewel") {
        const QIcon icon = renewel::RenewelIcon();
        for (int size : {16, 24, 32, 48, 64}) images.push_back(icon.pixmap(size, size).toImage());
    } else {
        for (int i = 2; i < argc; ++i) {
            QImage image(QString::fromLocal8Bit(argv[i]));
            if (image.isNull() || image.width() > 255 || image.height() > 255) {
                std::fprintf(stderr, "write_icon: %s is no picture of at most 255 pixels\n",
                             argv[i]);
                return 1;
            }
            images.push_back(image);
        }
    }
    std::vector<QByteArray> dibs;
    for (const QImage& image : images) dibs.push_back(Dib(image));
    QByteArray out;
    Put16(out, 0);
    Put16(out, 1);  // an icon, not a cursor
    Put16(out, static_cast<quint16>(dibs.size()));
    quint32 offset = static_cast<quint32>(6 + 16 * dibs.size());
    for (std::size_t i = 0; i < dibs.size(); ++i) {
        out.append(static_cast<char>(images[i].width()));
        out.append(static_cast<char>(images[i].height()));
        out.append('\0');  // no palette
        out.append('\0');
        Put16(out, 1);   // planes
        Put16(out, 32);  // bits per pixel
        Put32(out, static_cast<quint32>(dibs[i].size()));
        Put32(out, offset);
        offset += static_cast<quint32>(dibs[i].size());
    }
    for (const QByteArray& dib : dibs) out.append(dib);
    // A plain file, removed when it cannot be written whole: QSaveFile's temporary name takes
    // Qt's random generator, which faults in some programs of this Qt under Wine.
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size() ||
        !file.flush()) {
        std::fprintf(stderr, "write_icon: cannot write %s\n", argv[1]);
        file.remove();
        return 1;
    }
    return 0;
}
