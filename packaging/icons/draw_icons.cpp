// Build tool: draws the program's icon into the files the icon theme expects, from the same
// code that draws the window icon, so the two cannot drift apart.
// Usage: draw_icons OUTPUT_FOLDER NAME  ->  OUTPUT_FOLDER/scalable/NAME.svg,
// OUTPUT_FOLDER/NxN/NAME.png

#include "gui/widgets/artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

int main(int argc, char** argv) {
    // The painters need a font setup, so an application object; a build needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: draw_icons OUTPUT_FOLDER NAME\n", stderr);
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);

    const QString svgFolder = output.filePath(QStringLiteral("scalable"));
    QSvgGenerator svg;
    svg.setFileName(svgFolder + '/' + name + QStringLiteral(".svg"));
    svg.setSize(QSize(32, 32));
    svg.setViewBox(QRect(0, 0, 32, 32));
    svg.setResolution(96);
    svg.setTitle(QStringLiteral("ZAVO"));
    svg.setDescription(QStringLiteral("A thermometer beside a relay contact"));
    bool ok = QDir().mkpath(svgFolder);
    if (ok) {
        QPainter painter(&svg);
        painter.setRenderHint(QPainter::Antialiasing);
        PaintProgramIcon(painter);
        ok = painter.end();
    }

    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = output.filePath(QStringLiteral("%1x%1").arg(size));
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 32.0, size / 32.0);
        PaintProgramIcon(painter);
        painter.end();
        ok = ok && QDir().mkpath(folder) &&
             image.save(folder + '/' + name + QStringLiteral(".png"), "PNG", 9);
    }
    if (!ok) {
        std::fprintf(stderr, "draw_icons: cannot write the icons into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
