// A build step: reads the window icon's PNGs and writes them as a C++ header of pixel arrays, so
// that the program makes its icon without reading an image file. Reading one would make Qt load
// and ask every image format plugin before it falls back to its own PNG reader.
//
//   kumoneri-icon-pixels OUTPUT.h SIZE=PNG...
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.h SIZE=PNG...\n", argv[0]);
        return 2;
    }
    QByteArray text = "// Made by kumoneri-icon-pixels from the icon's PNGs; do not edit.\n"
                      "#pragma once\n\n"
                      "namespace WindowIconPixels {\n\n"
                      "struct Picture\n{\n    int size;\n    const unsigned int* argb;\n};\n\n";
    QByteArray table = "inline constexpr Picture pictures[] = {\n";
    for (int i = 2; i < argc; ++i) {
        const QByteArray argument = argv[i];
        const qsizetype equals = argument.indexOf('=');
        bool sizeOk = false;
        const int size = equals > 0 ? argument.left(equals).toInt(&sizeOk) : 0;
        const QString path = QString::fromLocal8Bit(argument.mid(equals + 1));
        const QImage read(path);
        if (!sizeOk || read.isNull() || read.size() != QSize(size, size)) {
            std::fprintf(stderr, "kumoneri-icon-pixels: %s: not a %d x %d picture\n",
                         qPrintable(path), size, size);
            return 1;
        }
        // Straight (not premultiplied) ARGB, as Qt's own reader hands a PNG to the icon.
        const QImage argb = read.convertToFormat(QImage::Format_ARGB32);
        const QByteArray name = "argb" + QByteArray::number(size);
        text += "inline constexpr unsigned int " + name + "[] = {";
        for (int y = 0; y < size; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < size; ++x) {
                text += (x % 8 == 0 ? "\n    0x" : " 0x");
                text += QByteArray::number(line[x], 16).rightJustified(8, '0') + ',';
            }
        }
        text += "\n};\n\n";
        table += "    {" + QByteArray::number(size) + ", " + name + "},\n";
    }
    text += table + "};\n\n} // namespace WindowIconPixels\n";

    QFile output(QString::fromLocal8Bit(argv[1]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(text) != text.size() || !output.flush()) {
        std::fprintf(stderr, "kumoneri-icon-pixels: %s: %s\n", argv[1],
                     qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}
