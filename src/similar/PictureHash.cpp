#include "similar/PictureHash.h"

#include <algorithm>

namespace similar {

namespace {

// How much of each input pixel along one side falls into each of n cells,
// in n-ths of a pixel: cell o spans [o * length, (o + 1) * length) in those
// units and pixel i [i * n, (i + 1) * n), so every weight is a whole
// number and the sums are exact. (In floating point a flat picture's cells
// differ in their last bits, and those bits would be the hash.)
struct CSpan {
    int nFirst = 0;
    std::vector<std::int64_t> weights;  // from nFirst on
};

std::vector<CSpan> Spans(int length, int n)
{
    std::vector<CSpan> spans(static_cast<std::size_t>(n));
    for (int o = 0; o < n; ++o) {
        const std::int64_t start = std::int64_t(o) * length, end = std::int64_t(o + 1) * length;
        CSpan& s = spans[std::size_t(o)];
        s.nFirst = int(start / n);
        for (std::int64_t i = s.nFirst; i * n < end; ++i)
            s.weights.push_back(std::min(end, (i + 1) * n) - std::max(start, i * n));
    }
    return spans;
}

// Each cell's sum, weighted as above: the same multiple of every cell's
// mean, so the sums compare as the means do.
std::vector<std::int64_t> CellSums(const CGreyImage& image)
{
    if (image.nWidth <= 0 || image.nHeight <= 0) return {};
    const std::vector<CSpan> columns = Spans(image.nWidth, kReducedWidth);
    const std::vector<CSpan> rows = Spans(image.nHeight, kReducedHeight);
    // The columns first, row by row; then the rows of those.
    std::vector<std::int64_t> narrowed(std::size_t(image.nHeight) * kReducedWidth);
    for (int y = 0; y < image.nHeight; ++y) {
        const std::uint8_t* line = image.pixels.data() + std::size_t(y) * std::size_t(image.nWidth);
        for (int c = 0; c < kReducedWidth; ++c) {
            const CSpan& s = columns[std::size_t(c)];
            std::int64_t sum = 0;
            for (std::size_t k = 0; k < s.weights.size(); ++k) sum += s.weights[k] * line[std::size_t(s.nFirst) + k];
            narrowed[std::size_t(y) * kReducedWidth + std::size_t(c)] = sum;
        }
    }
    std::vector<std::int64_t> cells(std::size_t(kReducedWidth) * kReducedHeight);
    for (int r = 0; r < kReducedHeight; ++r) {
        const CSpan& s = rows[std::size_t(r)];
        for (int c = 0; c < kReducedWidth; ++c) {
            std::int64_t sum = 0;
            for (std::size_t k = 0; k < s.weights.size(); ++k)
                sum += s.weights[k] * narrowed[(std::size_t(s.nFirst) + k) * kReducedWidth + std::size_t(c)];
            cells[std::size_t(r) * kReducedWidth + std::size_t(c)] = sum;
        }
    }
    return cells;
}

}  // namespace

std::vector<double> Reduce(const CGreyImage& image)
{
    const std::vector<std::int64_t> sums = CellSums(image);
    // Each cell covers width / 9 by height / 8 pixels, weighed in 9ths and
    // 8ths of a pixel.
    const double scale = double(image.nWidth) * image.nHeight;
    std::vector<double> cells;
    for (std::int64_t sum : sums) cells.push_back(double(sum) / scale);
    return cells;
}

std::uint64_t DifferenceHash(const CGreyImage& image)
{
    const std::vector<std::int64_t> cells = CellSums(image);
    if (cells.empty()) return 0;
    std::uint64_t hash = 0;
    for (int r = 0; r < kReducedHeight; ++r) {
        const std::int64_t* row = cells.data() + std::size_t(r) * kReducedWidth;
        for (int c = 0; c + 1 < kReducedWidth; ++c)
            if (row[c + 1] > row[c]) hash |= std::uint64_t(1) << (8 * r + c);
    }
    return hash;
}

}  // namespace similar
