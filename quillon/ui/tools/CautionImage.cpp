// Draws the caution mark of the file table (an amber warning triangle with an exclamation mark) as a PNG at the
// path given: run at build time, so the picture is the program's own and needs no art file.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <caution.png>\n", argv[0]);
        return 2;
    }
    constexpr int kSize = 64;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath triangle;
    triangle.moveTo(kSize * 0.5, kSize * 0.07);
    triangle.lineTo(kSize * 0.96, kSize * 0.9);
    triangle.lineTo(kSize * 0.04, kSize * 0.9);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x9a, 0x62, 0x00), kSize * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xff, 0xc4, 0x1f));
    painter.drawPath(triangle);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2b, 0x1d, 0x00));
    painter.drawRoundedRect(QRectF(kSize * 0.445, kSize * 0.3, kSize * 0.11, kSize * 0.34), kSize * 0.05, kSize * 0.05);
    painter.drawEllipse(QPointF(kSize * 0.5, kSize * 0.76), kSize * 0.065, kSize * 0.065);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
