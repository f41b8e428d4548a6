/*
 * Drives MimeTable through real files in a temporary directory: reading entries, saving them,
 * editing and reloading, and choosing a command for a file name. An entry is a type, an extension
 * and a command separated by single blanks, and everything after the second blank is the command.
 * The tests also fix how a table behaves when its file is missing or cannot be written.
 */
#include "harvester/launch/MimeTable.h"

#include <cstdio>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestDir.h"

namespace ql {
namespace {

// Two entries, because load() returns true only for more than one. The lower-case .jpg lets the
// tests see extensions turned to upper case.
const char* const kJpegAndDefault =
    "image/jpeg .jpg viewer.exe /view %1\n"
    "Default * xdg-open %1\n";

// The result of load() is not checked, since a file with one entry gives false and still fills the
// table. The table keeps the file's path for save() and reload(), so dir must outlive those calls.
MimeTable loaded(const test::TestDir& dir, const std::string& content) {
    dir.write("mimes", content);
    MimeTable t;
    t.load(dir.file("mimes"));
    return t;
}

TEST(MimeTable, ReadsAnEntryAndSavesItWithUpperCaseExtensions) {
    test::TestDir dir;
    MimeTable t = loaded(dir, kJpegAndDefault);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.type(0), "image/jpeg");
    EXPECT_EQ(t.extensions(0), ".JPG");
    EXPECT_EQ(t.command(0), "viewer.exe /view %1");
    // Index 2 is one past the last entry: the getters answer with no value or a null pointer.
    EXPECT_FALSE(t.type(2).has_value());
    EXPECT_EQ(t.entry(2), nullptr);

    ASSERT_TRUE(t.save());
    EXPECT_EQ(dir.read("mimes"),
              "#\n# Abandon all hope, Ye who edit here\n#\n\n"
              "image/jpeg .JPG viewer.exe /view %1\n"
              "Default * xdg-open %1\n");
    // A second table reads the saved file back, which shows that the comment block written at its
    // top is skipped and adds no entry.
    MimeTable again;
    EXPECT_TRUE(again.load(dir.file("mimes")));
    EXPECT_EQ(again.size(), 2u);
}

TEST(MimeTable, ReadingSkipsWhatIsNoEntryAndTrimsTheRest) {
    test::TestDir dir;
    // Longer than the 1023 characters that are kept of a line.
    std::string longCommand(1100, 'x');
    MimeTable t = loaded(dir,
                         "# a comment with three blanks\n"
                         "a b\n"                             // shorter than 4 with its line end
                         "text/plain .txt\n"                 // one blank: no command
                         "  audio/x-wav .wav play %1  \r\n"  // CR LF, blanks around
                         "video/x  .avi p %1\n"              // two blanks in a row: no extensions
                         "x/long .LNG " +
                             longCommand +
                             "\n"                        // the rest of the line is dropped
                             "image/gif .gif view %1");  // last line without a line feed
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t.type(0), "audio/x-wav");
    EXPECT_EQ(t.extensions(0), ".WAV");
    EXPECT_EQ(t.command(0), "play %1");
    EXPECT_EQ(t.extensions(1), "");
    // The second blank directly follows the first, so the extension field is empty and ".avi"
    // falls into the command.
    EXPECT_EQ(t.command(1), ".avi p %1");
    // The type and extension with their blanks take 12 characters, which leaves 1011 of the 1100.
    EXPECT_EQ(t.command(2)->size(), 1023u - std::string("x/long .LNG ").size());
    EXPECT_EQ(t.type(3), "image/gif");
    EXPECT_EQ(t.command(3), "view %1");
}

TEST(MimeTable, LoadResultAndMissingFile) {
    test::TestDir dir;
    MimeTable t = loaded(dir, "image/gif .gif view %1\n");
    EXPECT_FALSE(t.load(dir.file("mimes"))) << "true only for more than one entry";
    // The second load of the same file replaces the entry; adding to it would give 2.
    EXPECT_EQ(t.size(), 1u);
    EXPECT_FALSE(t.load(dir.file("nothing-here")));
    // A failed load empties the table as well, so no old command can be found afterwards.
    EXPECT_EQ(t.size(), 0u);
    EXPECT_FALSE(t.commandFor("a.gif").has_value());
}

TEST(MimeTable, CommandForAFileName) {
    test::TestDir dir;
    // ".JP" is contained in ".JPG", so the third entry is never chosen. "Default" is recognised in
    // either case, and the last such entry is used wherever it stands.
    MimeTable withDefault = loaded(dir,
                                   "image/jpeg .JP jpeg %1\n"
                                   "Default * first-default %1\n"
                                   "image/jpg .JPG never-reached %1\n"
                                   "default - last-default %1\n");
    struct Case {
        const char* name;
        const char* command;
    } cases[] = {
        {"photo.jpg", "jpeg %1"},     // a search inside the name, ignoring case
        {"PHOTO.JPEG", "jpeg %1"},    // .JP matches .jpeg too; the first entry wins
        {"a.jp.txt", "jpeg %1"},      // anywhere in the name, not only at the end
        {".jpg", "last-default %1"},  // not at the first character: the last Default
        {".jpg.jpg", "jpeg %1"},      // a later occurrence counts
        {"readme.txt", "last-default %1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withDefault.commandFor(c.name), c.command) << c.name;
    }

    MimeTable without = loaded(dir, kJpegAndDefault);
    without.load(dir.file("mimes"));
    EXPECT_EQ(without.commandFor("photo.jpg"), "viewer.exe /view %1");
    EXPECT_EQ(without.commandFor("readme.txt"), "xdg-open %1");
    MimeTable noDefault = loaded(dir, "image/jpeg .jpg viewer %1\nimage/gif .gif v %1\n");
    EXPECT_FALSE(noDefault.commandFor("readme.txt").has_value());
    EXPECT_FALSE(noDefault.commandFor(".jpg").has_value());
}

// Unlike commandFor(), this lookup compares whole extensions. Loaded extensions are in upper case,
// so the caller has to pass upper case too.
TEST(MimeTable, EntryForAnExtensionIsExactAndFirst) {
    test::TestDir dir;
    MimeTable t = loaded(dir, "video/mpeg .MPEG a %1\nvideo/mpe .MPE b %1\nimage/gif .gif c %1\n");
    EXPECT_EQ(t.entryForExtension(".MPE"), 0u) << "contained in .MPEG, which comes first";
    EXPECT_EQ(t.entryForExtension(".GIF"), 2u);
    EXPECT_FALSE(t.entryForExtension(".gif").has_value()) << "case counts";
}

TEST(MimeTable, ReloadDiscardsEditsAndAFailedSaveKeepsThem) {
    test::TestDir dir;
    MimeTable t = loaded(dir, kJpegAndDefault);
    ASSERT_TRUE(t.setCommand(0, "other %1"));
    // An index past the end is refused.
    EXPECT_FALSE(t.setCommand(5, "x"));
    t.reload();
    EXPECT_EQ(t.command(0), "viewer.exe /view %1");

    MimeTable nowhere;
    nowhere.load(dir.file("mimes"));
    nowhere.setCommand(0, "other %1");
    // The file is emptied after loading, so the edited command now exists only in the table.
    dir.write("mimes", "");
    ::rename(dir.path().c_str(), (dir.path() + ".gone").c_str());
    // The directory has been renamed away, so there is nowhere to write. It gets its name back
    // below, before dir goes out of scope.
    EXPECT_FALSE(nowhere.save());
    EXPECT_EQ(nowhere.command(0), "other %1");
    ::rename((dir.path() + ".gone").c_str(), dir.path().c_str());
}

}  // namespace
}  // namespace ql
