/*
 * Checks what CProgressDisplay shows in a window's controls. Each test hands it a CTestWindow,
 * calls the setters, and reads the resulting text or bar back by control id. The window is
 * declared first, so it outlives the display that was given its address.
 */
#include <gtest/gtest.h>

#include "display/ResourceIds.h"
#include "support/TestWindow.h"
#include "display/ProgressDisplay.h"

namespace {

TEST(ProgressDisplayTest, ThousandsSeparators)
{
    // Commas start at four digits, and the last case needs more than 32 bits.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},          {123, "123"},         {999, "999"},
        {1000, "1,000"},   {1234, "1,234"},      {123456, "123,456"},
        {1234567, "1,234,567"}, {5000000000LL, "5,000,000,000"},
    };
    CTestWindow w;
    CProgressDisplay d(&w);
    for (auto [n, text] : cases) {
        d.SetBytesTransferred(n);
        EXPECT_EQ(w.Text(res::IDC_BYTES_TRANSFERRED), text);
    }
}

// Only the status gets two leading blanks; subject and sender keep their line ends. These counts
// have no thousands separators, unlike the bytes transferred.
TEST(ProgressDisplayTest, TextsGoToTheirControls)
{
    CTestWindow w;
    CProgressDisplay d(&w);
    d.SetStatusText("Operation complete");
    d.SetSubjectText("cat.jpg (1/1)\r\n");
    d.SetFromText("someone\r\n");
    d.SetArticlesScanned(12);
    d.SetArticlesSaved(3000000000LL);
    d.SetHistorySkipped(7);
    EXPECT_EQ(w.Text(res::IDC_STATUS), "  Operation complete");
    EXPECT_EQ(w.Text(res::IDC_SUBJECT), "cat.jpg (1/1)\r\n");
    EXPECT_EQ(w.Text(res::IDC_FROM), "someone\r\n");
    EXPECT_EQ(w.Text(res::IDC_ARTICLES_SCANNED), "12");
    EXPECT_EQ(w.Text(res::IDC_ARTICLES_SAVED), "3000000000");
    EXPECT_EQ(w.Text(res::IDC_HISTORY_SKIPPED), "7");
}

TEST(ProgressDisplayTest, RatesAreWholeBytesPerSecond)
{
    CTestWindow w;
    CProgressDisplay d(&w);
    // The first argument picks the control. 1005 bytes in 10 seconds give 100, the fraction
    // dropped.
    d.SetByteRate(1, 10, 1005);
    EXPECT_EQ(w.Text(res::IDC_BINARY_BYTES_PER_SEC), "100");
    // No elapsed time shows 0 instead of dividing by zero; the form with two times does the same
    // when they are equal.
    d.SetByteRate(1, 0, 1005);
    EXPECT_EQ(w.Text(res::IDC_BINARY_BYTES_PER_SEC), "0");
    d.SetByteRate(0, CTime(1000), CTime(1000), 5000);
    EXPECT_EQ(w.Text(res::IDC_BYTES_PER_SEC), "0");
    d.SetByteRate(0, CTime(1000), CTime(1003), 10000);
    EXPECT_EQ(w.Text(res::IDC_BYTES_PER_SEC), "3333");
    d.SetByteRate(0, 2, 6000000000LL);
    EXPECT_EQ(w.Text(res::IDC_BYTES_PER_SEC), "3000000000");
}

TEST(ProgressDisplayTest, ProgressBarsAndTheirTexts)
{
    struct Case {
        int bar;
        std::int64_t done, total;
        int barId, textId, pos;
        const char* text;
    };
    // Percentages are cut, not rounded: 3 of 8 is 37.5 and shows 37. A total of 0 shows as "0 of
    // 1" whatever the count done. Past the total the text goes on to 120% while the bar stays at
    // 100. Bar number 7 lands on the lines bar, like 2.
    const Case cases[] = {
        {1, 3, 8, res::IDC_ARTICLE_BAR, res::IDC_ARTICLE_BAR_TEXT, 37, "3 of 8 (37%)"},
        {0, 0, 0, res::IDC_GROUP_BAR, res::IDC_GROUP_BAR_TEXT, 0, "0 of 1 (0%)"},
        {0, 5, 0, res::IDC_GROUP_BAR, res::IDC_GROUP_BAR_TEXT, 0, "0 of 1 (0%)"},
        {2, 2500, 2500, res::IDC_LINES_BAR, res::IDC_LINES_BAR_TEXT, 100, "2500 of 2500 (100%)"},
        {2, 3000, 2500, res::IDC_LINES_BAR, res::IDC_LINES_BAR_TEXT, 100, "3000 of 2500 (120%)"},
        {7, 1, 2, res::IDC_LINES_BAR, res::IDC_LINES_BAR_TEXT, 50, "1 of 2 (50%)"},
        // Counts beyond 32 bits must not overflow the percentage.
        {1, 4000000000LL, 8000000000LL, res::IDC_ARTICLE_BAR, res::IDC_ARTICLE_BAR_TEXT, 50,
         "4000000000 of 8000000000 (50%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTestWindow w;
        CProgressDisplay d(&w);
        d.SetProgress(c.bar, c.done, c.total, false);
        EXPECT_EQ(w.BarOf(c.barId).pos, c.pos);
        EXPECT_EQ(w.Text(c.textId), c.text);
    }
}

TEST(ProgressDisplayTest, ResetEmptiesTheBarAndItsText)
{
    CTestWindow w;
    CProgressDisplay d(&w);
    // Fills the bar first, so the reset has something to clear. With the last argument true, the
    // counts 10 and 20 are not shown.
    d.SetProgress(2, 10, 20, false);
    d.SetProgress(2, 10, 20, true);
    CTestWindow::Bar bar = w.BarOf(res::IDC_LINES_BAR);
    EXPECT_EQ(bar.range, 0x640000u);
    EXPECT_EQ(bar.step, 1);
    EXPECT_EQ(bar.pos, 0);
    EXPECT_EQ(w.Text(res::IDC_LINES_BAR_TEXT), "");
}

}  // namespace
