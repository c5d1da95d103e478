// Renders the bubble's and the tray's SVG drawings when the program is built.
//
//   lumiquill_render_art glyph IN.svg OUT.png
//       a 24 × 24 button glyph: the drawing, anti-aliased against the button's face colour, on
//       the key colour that the style button makes transparent. Fails when the drawing reaches
//       the top-left pixel or when one of its pixels would come out in the key colour.
//   lumiquill_render_art icon IN.svg OUT_PREFIX SIZE...
//       the drawing with its transparency at each size, as OUT_PREFIX-SIZE.png.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kGlyphSize = 24;
constexpr QRgb kKey = qRgb(0x00, 0x71, 0x4D);
// The middle of the button face's gradient (#FAFAF9 to #ECE8E5): the edges of a glyph blend into
// the face, not into the key colour, so no dark green fringe shows around the drawing.
constexpr QRgb kFace = qRgb(0xF3, 0xF1, 0xEF);

int Fail(const std::string& what)
{
    std::fprintf(stderr, "lumiquill_render_art: %s\n", what.c_str());
    return 1;
}

QImage Render(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

int RenderGlyph(QSvgRenderer& renderer, const QString& out)
{
    const QImage drawing = Render(renderer, kGlyphSize);
    QImage glyph(kGlyphSize, kGlyphSize, QImage::Format_RGB32);
    for (int y = 0; y < kGlyphSize; ++y) {
        for (int x = 0; x < kGlyphSize; ++x) {
            const QRgb p = drawing.pixel(x, y);  // premultiplied
            const int a = qAlpha(p);
            if (a == 0) {
                glyph.setPixel(x, y, kKey);
                continue;
            }
            auto over = [a](int premultiplied, int face) { return premultiplied + face * (255 - a) / 255; };
            QRgb colour = qRgb(over(qRed(p), qRed(kFace)), over(qGreen(p), qGreen(kFace)), over(qBlue(p), qBlue(kFace)));
            if (colour == kKey) return Fail("a pixel of the drawing has the key colour");
            glyph.setPixel(x, y, colour);
        }
    }
    if (glyph.pixel(0, 0) != kKey) return Fail("the drawing reaches the top-left pixel");
    if (!glyph.save(out, "PNG")) return Fail("cannot write " + out.toStdString());
    return 0;
}

int RenderIcon(QSvgRenderer& renderer, const QString& prefix, int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) return Fail(std::string("bad size ") + argv[i]);
        const QString out = prefix + QStringLiteral("-%1.png").arg(size);
        if (!Render(renderer, size).save(out, "PNG")) return Fail("cannot write " + out.toStdString());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 4) return Fail("usage: glyph IN.svg OUT.png | icon IN.svg OUT_PREFIX SIZE...");
    const std::string kind = argv[1];
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[2]));
    if (!renderer.isValid()) return Fail(std::string("cannot read ") + argv[2]);
    if (kind == "glyph") return RenderGlyph(renderer, QString::fromLocal8Bit(argv[3]));
    if (kind == "icon") return RenderIcon(renderer, QString::fromLocal8Bit(argv[3]), argc, argv, 4);
    return Fail("unknown kind " + kind);
}
