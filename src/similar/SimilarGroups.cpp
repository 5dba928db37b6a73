/*
 * Sorts hashes into groups with a union-find: equal hashes are joined first, then one of each
 * value goes through a pass per block of bits, where those equal in that block are compared and
 * joined if near enough. The joins carry over from pass to pass, so a pair already linked through
 * others is not measured again. At the end the sets are read out by root and ordered.
 */
#include "similar/SimilarGroups.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "similar/PictureHash.h"

namespace similar {

namespace {

// Disjoint sets over the indices 0 to n - 1, each starting alone; m_size is kept up to date for
// roots only.
class CUnionFind {
public:
    explicit CUnionFind(std::size_t n) : m_parent(n), m_size(n, 1) { std::iota(m_parent.begin(), m_parent.end(), 0); }
    std::size_t Find(std::size_t x)
    {
        while (m_parent[x] != x) {
            // Pointing x at its grandparent halves the path on the way up, which keeps later
            // searches short.
            m_parent[x] = m_parent[m_parent[x]];
            x = m_parent[x];
        }
        return x;
    }
    void Join(std::size_t a, std::size_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        // The smaller tree goes under the larger, so the trees stay shallow.
        if (m_size[a] < m_size[b]) std::swap(a, b);
        m_parent[b] = a;
        m_size[a] += m_size[b];
    }

private:
    std::vector<std::size_t> m_parent;
    std::vector<std::size_t> m_size;
};

}  // namespace

std::vector<std::vector<std::size_t>> GroupSimilar(const std::vector<std::uint64_t>& hashes, int maxDistance)
{
    const std::size_t n = hashes.size();
    CUnionFind sets(n);

    // Equal hashes join at once; only one of each is compared further.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hashes[a] < hashes[b]; });
    std::vector<std::size_t> distinct;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && hashes[order[i]] == hashes[order[i - 1]]) {
            sets.Join(order[i], order[i - 1]);
        } else {
            distinct.push_back(order[i]);
        }
    }

    // Differences in maxDistance bits can spoil at most that many blocks, so one more leaves a
    // block untouched. The upper limit keeps each block at least one bit wide.
    const int blocks = std::clamp(maxDistance + 1, 1, 64);
    int shift = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(distinct.size());
    for (int b = 0; b < blocks; ++b) {
        // The first blocks take the bits left over. For maxDistance 5 there are 6 blocks: four of
        // 11 bits and two of 10, together 64.
        const int width = 64 / blocks + (b < 64 % blocks ? 1 : 0);
        // With maxDistance 0 the single block is 64 bits wide, and shifting a 64-bit value by 64
        // is undefined.
        const std::uint64_t mask = width == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << width) - 1) << shift;
        shift += width;
        for (std::size_t i = 0; i < distinct.size(); ++i) keyed[i] = {hashes[distinct[i]] & mask, distinct[i]};
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t begin = 0; begin < keyed.size();) {
            std::size_t end = begin + 1;
            while (end < keyed.size() && keyed[end].first == keyed[begin].first) ++end;
            for (std::size_t i = begin; i < end; ++i)
                for (std::size_t j = i + 1; j < end; ++j) {
                    const std::size_t a = keyed[i].second, b2 = keyed[j].second;
                    if (sets.Find(a) != sets.Find(b2) && HashDistance(hashes[a], hashes[b2]) <= maxDistance)
                        sets.Join(a, b2);
                }
            begin = end;
        }
    }

    std::vector<std::vector<std::size_t>> byRoot(n);
    // Going through i in ascending order is what leaves the members of each group sorted, so
    // front() below is the smallest.
    for (std::size_t i = 0; i < n; ++i) byRoot[sets.Find(i)].push_back(i);
    std::vector<std::vector<std::size_t>> groups;
    for (auto& members : byRoot)
        if (members.size() > 1) groups.push_back(std::move(members));
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
    });
    return groups;
}

}  // namespace similar
