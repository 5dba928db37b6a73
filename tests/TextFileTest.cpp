/*
 * Checks how text files are split into lines, written whole and appended to, down to the exact
 * byte. Each test works in a temporary directory of its own: it plants raw bytes, calls the code
 * under test and compares what is then on disk or in the returned lines. The later tests turn to
 * what a whole rewrite must leave alone: the old text when the write fails, the file's mode, and
 * any symlink on the way to it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "history/HistoryFiles.h"
#include "platform/Profile.h"
#include "platform/TextFile.h"
#include "support/Helpers.h"
#include "support/TempDir.h"

namespace {

struct LinesCase {
    const char* name;
    // A std::string, not a char pointer, so that a case can hold a NUL: "a\0b\n" is given with its
    // length of 4, as the plain literal would end after "a".
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(TextFileTest, ReadsCrLfAndLfAndAnUnterminatedLastLine)
{
    const LinesCase cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lf", "a\nb\n", {"a", "b"}},
        {"mixed, last unterminated", "a\r\nb\nc", {"a", "b", "c"}},
        {"empty lines kept", "\r\n\nx\r\n", {"", "", "x"}},
        {"blanks kept", " a \r\n", {" a "}},
        {"lone CR is part of the line", "a\rb\n", {"a\rb"}},
        {"CR CR LF leaves one CR", "a\r\r\n", {"a\r"}},
        {"empty file", "", {}},
        {"NUL inside a line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    CTempDir dir;
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("f"), c.bytes);
        CStringList lines;
        ASSERT_TRUE(ReadTextLines(dir.File("f"), lines));
        std::vector<std::string> got(lines.begin(), lines.end());
        EXPECT_EQ(got, c.lines);
    }
    // A missing file is a failure, unlike the empty file above, which reads successfully and gives
    // no lines.
    CStringList none;
    EXPECT_FALSE(ReadTextLines(dir.File("missing"), none));
}

TEST(TextFileTest, RewindReadsAgainFromTheStart)
{
    CTempDir dir;
    WriteFileBytes(dir.File("f"), "one\ntwo\n");
    CTextFileReader r;
    ASSERT_TRUE(r.Open(dir.File("f")));
    CString line;
    // Reading on until ReadLine fails puts the reader at the end of the file, so Rewind has to
    // undo that state as well as the position.
    while (r.ReadLine(line)) {
    }
    r.Rewind();
    ASSERT_TRUE(r.ReadLine(line));
    EXPECT_EQ(line, "one");
}

TEST(TextFileTest, WritersProduceExactBytes)
{
    CTempDir dir;
    CStringList lines;
    lines.AddTail("a");
    lines.AddTail("");
    lines.AddTail("b ");
    // The empty line and the last one get their CR LF too, and the blank after "b" stays.
    EXPECT_EQ(JoinCrLf(lines), "a\r\n\r\nb \r\n");

    // The length counts x, CR, CR, LF, NUL and 0xff; without it the string would stop at the NUL,
    // after 4 bytes.
    const std::string raw("x\r\r\n\0\xff", 6);
    ASSERT_TRUE(AtomicWriteFile(dir.File("f"), raw));
    EXPECT_EQ(ReadFileBytes(dir.File("f")), raw);
    ASSERT_TRUE(AppendToFile(dir.File("f"), "tail"));
    EXPECT_EQ(ReadFileBytes(dir.File("f")), raw + "tail");
    ASSERT_TRUE(AppendToFile(dir.File("new"), "n"));
    EXPECT_EQ(ReadFileBytes(dir.File("new")), "n");
}

TEST(TextFileTest, FailedReplaceLeavesTheOldFileAndNoLitter)
{
    CTempDir dir;
    WriteFileBytes(dir.File("f"), "old");
    // Declared outside the block so that the result outlives the size limit and the checks run
    // once that object is gone.
    bool written;
    {
        CFileSizeLimit full(16);  // fails the write as a full disk would, root or not
        written = AtomicWriteFile(dir.File("f"), std::string(1000, 'n'));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFileBytes(dir.File("f")), "old");
    // The one entry counted is "f" itself; the empty braces stand for the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);  // no temporary left
    EXPECT_FALSE(AtomicWriteFile(dir.File("missing/f"), "x"));
}

TEST(TextFileTest, ReplaceKeepsTheModeOfAnExistingFile)
{
    CTempDir dir;
    WriteFileBytes(dir.File("f"), "old");
    ::chmod(dir.File("f").c_str(), 0640);
    ASSERT_TRUE(AtomicWriteFile(dir.File("f"), "new"));
    struct stat st;
    ASSERT_EQ(::stat(dir.File("f").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. 0640 differs from the 0644 that
    // a new file commonly gets under a umask of 022, so a mode that was not carried over shows.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "f");
}

// A file kept elsewhere through a symlink (a dotfile manager's, a history
// on another disk) is rewritten where it is: the link stays as it was, the
// file at its end gets the new text (a dangling link's target is made), and
// no temporary file is left beside either. The same for every writer that
// rewrites a file whole.
TEST(TextFileTest, ARewriteThroughASymlinkKeepsTheLinkAndRewritesItsTarget)
{
    namespace fs = std::filesystem;
    struct Writer {
        const char* name;
        std::string path;  // relative to the work directory
        // Two of these use relative paths, so they must run while the CWorkDir of the loop below
        // exists.
        std::function<bool()> write;
        std::string text;  // what the file holds after it
    };
    CHistoryList history;
    history.AddTail("good.jpg");
    const Writer writers[] = {
        {"AtomicWriteFile", "plain", [] { return AtomicWriteFile("plain", "new\r\n"); }, "new\r\n"},
        {"the history", history::kHistoryFile, [&history] { return history::Save(history::kHistoryFile, history); },
         "good.jpg\r\n"},
        {"the profile", "quillmoor/Quillmoor.ini",
         [] { return WriteProfileString("Quillmoor", "NNTPHost", "news.example"); },
         "[Quillmoor]\nNNTPHost=news.example\n"},
    };
    enum Link { Relative, Absolute, ToALink, Dangling };
    const std::pair<Link, const char*> links[] = {
        {Relative, "a relative link"}, {Absolute, "an absolute link"}, {ToALink, "a link to a link"},
        {Dangling, "a dangling link"}};
    // Returns the names, not a count, so that a failed check prints what was left behind.
    auto temporaries = [](const fs::path& dir) {
        std::vector<std::string> found;
        for (const std::string& name : DirectoryNames(dir.string()))
            if (name.find(".tmp.") != std::string::npos) found.push_back(name);
        return found;
    };
    for (const Writer& w : writers) {
        for (const auto& [link, linkName] : links) {
            SCOPED_TRACE(std::string(w.name) + ", " + linkName);
            CWorkDir dir;  // the current directory and the profile's home
            const fs::path at = fs::path(dir.Path()) / w.path;
            const fs::path kept = fs::path(dir.Path()) / "disk" / "kept";
            const fs::path hop = fs::path(dir.Path()) / "hops" / "hop";
            // All three directories exist in every case, so a dangling link lacks only the file at
            // its end, not the folder to make it in.
            fs::create_directories(at.parent_path());
            fs::create_directories(kept.parent_path());
            fs::create_directories(hop.parent_path());
            // A valid profile with the same key, so that replacing the value and starting from
            // nothing both end in the text the profile writer expects.
            if (link != Dangling) WriteFileBytes(kept.string(), "[Quillmoor]\nNNTPHost=old\n");
            fs::path to = kept;
            // A relative link counts from its own directory, not the current one: from
            // quillmoor/Quillmoor.ini it reads ../disk/kept.
            if (link == Relative) to = fs::relative(kept, at.parent_path());
            if (link == ToALink) {
                // The second link is relative and the first absolute, so following the chain takes
                // both kinds.
                fs::create_symlink(fs::relative(kept, hop.parent_path()), hop);
                to = hop;
            }
            fs::create_symlink(to, at);

            ASSERT_TRUE(w.write());
            std::error_code none;  // a plain file in the link's place fails here, not below
            EXPECT_TRUE(fs::is_symlink(at));
            // Compares the link's stored text, so a link made anew with another spelling of the
            // same target fails too.
            EXPECT_EQ(fs::read_symlink(at, none), to);
            if (link == ToALink) {
                EXPECT_TRUE(fs::is_symlink(hop));
            }
            // Read by its own path, not through the link, so new text that landed anywhere else
            // leaves the old bytes, or no file, to be found here.
            EXPECT_EQ(ReadFileBytes(kept.string()), w.text);
            for (const fs::path& d : {at.parent_path(), kept.parent_path(), hop.parent_path()})
                EXPECT_EQ(temporaries(d), std::vector<std::string>{}) << d;
        }
    }
}

}  // namespace
