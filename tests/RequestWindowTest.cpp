// The window of requests sent ahead, on its own: how far it asks, which
// articles it passes over, and what it takes an article's reply to weigh.
#include <gtest/gtest.h>

#include "job/RequestWindow.h"

namespace {

std::vector<CArticle> Range(std::size_t n, std::int64_t bytes)
{
    std::vector<CArticle> range(n);
    for (std::size_t i = 0; i < n; ++i) {
        range[i].number = std::int64_t(i) + 1;
        range[i].bytes = bytes;
    }
    return range;
}

TEST(RequestWindowTest, AsksAheadWithinItsCountAndItsBytes)
{
    struct Case {
        const char* name;
        std::int64_t bytes;  // of each reply
        int size;
        bool oddOnly;
        std::vector<std::int64_t> asked;
    };
    const Case cases[] = {
        {"the count", 1000, 3, false, {1, 2, 3}},
        {"only those worth asking for take room", 1000, 3, true, {1, 3, 5}},
        {"the bytes", 1 << 20, 16, false, {1, 2, 3, 4}},
        {"one always, however big", 5 << 20, 16, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CArticle> range = Range(10, c.bytes);
        CRequestWindow window;
        window.Clear(0);
        std::vector<std::int64_t> asked;
        window.Fill(range, c.size, [&c](const CArticle& a) { return !c.oddOnly || a.number % 2 == 1; },
                    [&asked](const CArticle& a) { asked.push_back(a.number); });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(window.Waiting(), c.asked.size());
        EXPECT_TRUE(window.IsOldest(std::size_t(c.asked.front() - 1)));
    }
}

// A reply read makes room for the next request; a window cleared asks
// again from where it is told.
TEST(RequestWindowTest, TakingAndClearing)
{
    const std::vector<CArticle> range = Range(6, 1000);
    CRequestWindow window;
    window.Clear(0);
    std::vector<std::int64_t> asked;
    auto all = [](const CArticle&) { return true; };
    auto ask = [&asked](const CArticle& a) { asked.push_back(a.number); };
    window.Fill(range, 2, all, ask);
    window.TakeOldest(range[0]);
    EXPECT_TRUE(window.IsOldest(1));
    window.Fill(range, 2, all, ask);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 2, 3}));
    window.Clear(5);
    EXPECT_TRUE(window.Empty());
    window.Fill(range, 2, all, ask);
    EXPECT_EQ(asked.back(), 6);
    EXPECT_TRUE(window.IsOldest(5));
}

TEST(RequestWindowTest, WhatAReplyWeighs)
{
    struct Case {
        std::int64_t bytes, lines, weight;
    };
    const Case cases[] = {
        {5000, 7, 5000},                                 // the server's size
        {0, 100, 8000},                                  // else from its lines
        {0, 0, 1 << 20},                                 // else a megabyte
        {0, -5, 1 << 20},
        {0, INT64_MAX / 2, std::int64_t(1) << 30},       // never past a gigabyte
    };
    for (const Case& c : cases) {
        CArticle a;
        a.bytes = c.bytes;
        a.lines = c.lines;
        EXPECT_EQ(CRequestWindow::Weight(a), c.weight) << c.bytes << " " << c.lines;
    }
}

}  // namespace
