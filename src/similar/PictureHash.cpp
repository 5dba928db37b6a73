#include "similar/PictureHash.h"

#include <algorithm>
#include <cmath>

namespace similar {

namespace {

// How much of each input pixel along one side falls into each of n cells.
struct CSpan {
    int nFirst = 0;
    std::vector<double> weights;  // from nFirst on
};

std::vector<CSpan> Spans(int length, int n)
{
    std::vector<CSpan> spans(static_cast<std::size_t>(n));
    for (int o = 0; o < n; ++o) {
        const double start = double(o) * length / n, end = double(o + 1) * length / n;
        CSpan& s = spans[std::size_t(o)];
        s.nFirst = int(std::floor(start));
        const int last = std::min(length, int(std::ceil(end)));
        for (int i = s.nFirst; i < last; ++i)
            s.weights.push_back(std::min(end, double(i + 1)) - std::max(start, double(i)));
    }
    return spans;
}

}  // namespace

std::vector<double> Reduce(const CGreyImage& image)
{
    if (image.nWidth <= 0 || image.nHeight <= 0) return {};
    const std::vector<CSpan> columns = Spans(image.nWidth, kReducedWidth);
    const std::vector<CSpan> rows = Spans(image.nHeight, kReducedHeight);
    // The columns first, row by row; then the rows of those.
    std::vector<double> narrowed(std::size_t(image.nHeight) * kReducedWidth);
    for (int y = 0; y < image.nHeight; ++y) {
        const std::uint8_t* line = image.pixels.data() + std::size_t(y) * std::size_t(image.nWidth);
        for (int c = 0; c < kReducedWidth; ++c) {
            const CSpan& s = columns[std::size_t(c)];
            double sum = 0;
            for (std::size_t k = 0; k < s.weights.size(); ++k) sum += s.weights[k] * line[std::size_t(s.nFirst) + k];
            narrowed[std::size_t(y) * kReducedWidth + std::size_t(c)] = sum;
        }
    }
    const double area = double(image.nWidth) / kReducedWidth * double(image.nHeight) / kReducedHeight;
    std::vector<double> cells(std::size_t(kReducedWidth) * kReducedHeight);
    for (int r = 0; r < kReducedHeight; ++r) {
        const CSpan& s = rows[std::size_t(r)];
        for (int c = 0; c < kReducedWidth; ++c) {
            double sum = 0;
            for (std::size_t k = 0; k < s.weights.size(); ++k)
                sum += s.weights[k] * narrowed[(std::size_t(s.nFirst) + k) * kReducedWidth + std::size_t(c)];
            cells[std::size_t(r) * kReducedWidth + std::size_t(c)] = sum / area;
        }
    }
    return cells;
}

std::uint64_t DifferenceHash(const CGreyImage& image)
{
    const std::vector<double> cells = Reduce(image);
    if (cells.empty()) return 0;
    std::uint64_t hash = 0;
    for (int r = 0; r < kReducedHeight; ++r) {
        const double* row = cells.data() + std::size_t(r) * kReducedWidth;
        for (int c = 0; c + 1 < kReducedWidth; ++c)
            if (row[c + 1] > row[c]) hash |= std::uint64_t(1) << (8 * r + c);
    }
    return hash;
}

}  // namespace similar
