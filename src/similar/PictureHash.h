// The difference hash of a picture: its 9x8 greyscale reduction, and for
// each of the 8 rows whether each of the 8 neighbouring pairs gets brighter
// to the right. The same picture recompressed, resized or with a few
// pixels cut from its border keeps nearly every bit; different pictures
// differ in about half of them.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace similar {

// A picture as grey levels, one byte a pixel, rows top to bottom.
struct CGreyImage {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<std::uint8_t> pixels;  // nWidth * nHeight
};

inline constexpr int kReducedWidth = 9;
inline constexpr int kReducedHeight = 8;

// Each cell the mean of the pixels it covers, a pixel on a cell's edge
// counting by the part of it inside. Empty for an empty image.
std::vector<double> Reduce(const CGreyImage& image);

// Bit 8 * row + column is set when cell (row, column + 1) is brighter than
// cell (row, column). 0 for an empty image.
std::uint64_t DifferenceHash(const CGreyImage& image);

inline int HashDistance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

}  // namespace similar
