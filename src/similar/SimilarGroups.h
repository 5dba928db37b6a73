// Groups of pictures whose hashes differ in at most a few bits, joined
// through any chain of such pairs, largest groups first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace similar {

// The same picture recompressed, resized or with a changed border stays
// within this many bits of itself; different pictures are far beyond it.
inline constexpr int kSimilarBits = 5;

// Each group the indices of its members in hashes, ascending, with at
// least two members; the groups by size, largest first, then by their
// first member. The pairs are found by multi-index hashing: the 64 bits in
// maxDistance + 1 blocks, so that two hashes within maxDistance agree on
// at least one block whole, and only hashes that share a block are
// compared. Not all pairs: a hundred thousand pictures take moments.
std::vector<std::vector<std::size_t>> GroupSimilar(const std::vector<std::uint64_t>& hashes,
                                                   int maxDistance = kSimilarBits);

}  // namespace similar
