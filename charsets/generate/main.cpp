// lumiquill-charset-gen: turns a library's sources into C++ data at build time.
//
//   lumiquill-charset-gen OUT.cpp [--sheet NAME SVG TILE_W TILE_H COUNT]... [--texts NAME TABLE]...
//                         [--png-dir DIR]
//
// --sheet renders SVG (anti-aliased, on white) as COUNT tiles of TILE_W x TILE_H side by side and
// emits `const CharsetPicture kNAME[COUNT]` with each tile as an opaque PNG. --texts reads a UTF-8
// table of "key<TAB>text" lines (keys: name, id, message0..message11; "#" starts a comment line)
// and emits `const CharsetTexts kNAME` in code page 932. --png-dir also writes the tiles as
// NAME_<n>.png for people to look at.

#include "charsets/CharsetData.h"
#include "platform/text/Cp932.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Literal(const std::string& bytes)
{
    // Octal escapes take at most three digits, so no following character can join them.
    std::string out = "\"";
    for (unsigned char c : bytes) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\%03o", c);
        out += buffer;
    }
    return out + "\"";
}

bool EmitSheet(std::ostream& out, const std::string& name, const QString& svg, int tileW, int tileH, int count,
               const QString& pngDir)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        std::cerr << "cannot read " << svg.toStdString() << "\n";
        return false;
    }
    QImage sheet(tileW * count, tileH, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, tileW * count, tileH));
    }
    if (!pngDir.isEmpty()) {
        // A large copy of the whole sheet, for judging the drawing by eye.
        QImage large(tileW * count * 3, tileH * 3, QImage::Format_RGB32);
        large.fill(Qt::white);
        QPainter painter(&large);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, large.width(), large.height()));
        large.save(QDir(pngDir).filePath(QString::fromStdString(name) + "_sheet.png"));
    }
    out << "extern const CharsetPicture k" << name << "[" << count << "];\n";
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
        const QImage tile = sheet.copy(i * tileW, 0, tileW, tileH).convertToFormat(QImage::Format_RGB32);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        if (!pngDir.isEmpty()) tile.save(QDir(pngDir).filePath(QString::fromStdString(name) + QString("_%1.png").arg(i)));
        out << "static const unsigned char k" << name << "_" << i << "[] = {";
        for (int b = 0; b < png.size(); ++b) {
            if (b % 24 == 0) out << "\n ";
            out << ' ' << static_cast<int>(static_cast<unsigned char>(png[b])) << ',';
        }
        out << "\n};\n";
        entries.push_back("{k" + name + "_" + std::to_string(i) + ", " + std::to_string(png.size()) + "}");
    }
    out << "const CharsetPicture k" << name << "[" << count << "] = {\n";
    for (const auto& entry : entries) out << "  " << entry << ",\n";
    out << "};\n\n";
    return true;
}

bool EmitTexts(std::ostream& out, const std::string& name, const std::string& table)
{
    std::ifstream in(table);
    if (!in) {
        std::cerr << "cannot read " << table << "\n";
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            std::cerr << table << ":" << number << ": no tab between key and text\n";
            return false;
        }
        const auto text = cp932::FromUtf8(line.substr(tab + 1));
        if (!text) {
            std::cerr << table << ":" << number << ": not representable in code page 932\n";
            return false;
        }
        values[line.substr(0, tab)] = *text;
    }
    auto value = [&values](const std::string& key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string("nullptr") : Literal(found->second);
    };
    out << "extern const CharsetTexts k" << name << ";\n";
    out << "const CharsetTexts k" << name << " = {\n  " << value("name") << ",\n  " << value("id") << ",\n  {";
    for (int i = 0; i < 12; ++i) out << "\n    " << value("message" + std::to_string(i)) << ",";
    out << "\n  },\n};\n\n";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 2) {
        std::cerr << "usage: lumiquill-charset-gen OUT.cpp [--sheet NAME SVG W H COUNT]... [--texts NAME TABLE]... "
                     "[--png-dir DIR]\n";
        return 2;
    }
    QString pngDir;
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == "--png-dir" && i + 1 < args.size()) pngDir = args[i + 1];
    }
    if (!pngDir.isEmpty()) QDir().mkpath(pngDir);

    std::ostringstream out;
    out << "// Generated by lumiquill-charset-gen; do not edit.\n#include \"charsets/CharsetData.h\"\n\n";
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == "--sheet" && i + 5 < args.size()) {
            if (!EmitSheet(out, args[i + 1].toStdString(), args[i + 2], args[i + 3].toInt(), args[i + 4].toInt(),
                           args[i + 5].toInt(), pngDir)) {
                return 1;
            }
            i += 5;
        } else if (args[i] == "--texts" && i + 2 < args.size()) {
            if (!EmitTexts(out, args[i + 1].toStdString(), args[i + 2].toStdString())) return 1;
            i += 2;
        } else if (args[i] == "--png-dir") {
            ++i;
        } else {
            std::cerr << "unknown argument " << args[i].toStdString() << "\n";
            return 2;
        }
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::cerr << "cannot write " << args[1].toStdString() << "\n";
        return 1;
    }
    const std::string text = out.str();
    file.write(text.data(), static_cast<qint64>(text.size()));
    return 0;
}
