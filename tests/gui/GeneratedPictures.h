// Pictures made for the similar-pictures tests and benchmark: each seed
// gives a picture of its own (a gradient at an angle, a dozen shapes in
// colours partly see-through, a little noise), and its copies as a user
// finds them: resized, saved again at another JPEG quality, cut by a few
// pixels at its border.
#pragma once

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>
#include <QString>
#include <algorithm>
#include <random>

namespace generated {

inline QImage Picture(unsigned seed)
{
    std::mt19937 rng(seed * 2654435761u + 1);
    auto pick = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    auto colour = [&](int alpha) { return QColor(pick(0, 255), pick(0, 255), pick(0, 255), alpha); };
    QImage image(pick(400, 640), pick(300, 480), QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(pick(0, image.width()), pick(0, image.height()), pick(0, image.width()),
                      pick(0, image.height()));
    g.setColorAt(0, colour(255));
    g.setColorAt(1, colour(255));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    const int shapes = pick(8, 14);
    for (int i = 0; i < shapes; ++i) {
        const QRect r(pick(-50, image.width()), pick(-50, image.height()), pick(30, image.width() / 2),
                      pick(30, image.height() / 2));
        if (pick(0, 2) == 0) {
            p.setBrush(colour(pick(120, 255)));
        } else {
            QLinearGradient fill(r.topLeft(), pick(0, 1) ? r.bottomRight() : r.topRight());
            fill.setColorAt(0, colour(pick(160, 255)));
            fill.setColorAt(1, colour(pick(160, 255)));
            p.setBrush(fill);
        }
        switch (pick(0, 2)) {
        case 0: p.drawEllipse(r); break;
        case 1: p.drawRect(r); break;
        default: {
            QPolygon poly;
            for (int k = 0; k < 3 + pick(0, 3); ++k) poly << QPoint(pick(0, image.width()), pick(0, image.height()));
            p.drawPolygon(poly);
        }
        }
    }
    p.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = pick(-8, 8);
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

enum class Copy { Resized, Recompressed, Cropped };
inline constexpr Copy kCopies[] = {Copy::Resized, Copy::Recompressed, Copy::Cropped};
inline constexpr int kOriginalQuality = 90;

// Writes the picture of seed as <stem>.jpg and, with copies, each copy
// beside it as <stem>-resized.jpg and so on. False when one cannot be
// written.
inline bool Write(const QString& stem, unsigned seed, bool copies)
{
    const QImage image = Picture(seed);
    if (!image.save(stem + ".jpg", "JPEG", kOriginalQuality)) return false;
    if (!copies) return true;
    const QImage resized = image.scaled(image.size() * 0.6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage cropped = image.copy(image.rect().adjusted(4, 3, -3, -4));
    return resized.save(stem + "-resized.jpg", "JPEG", kOriginalQuality) &&
           image.save(stem + "-recompressed.jpg", "JPEG", 45) &&
           cropped.save(stem + "-cropped.jpg", "JPEG", kOriginalQuality);
}

}  // namespace generated
