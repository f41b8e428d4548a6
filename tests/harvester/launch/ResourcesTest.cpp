// The files the programs ship: the sample "mimes" and the help file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/launch/MimeTable.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// Reads from the source tree, so these tests check the files as they are kept there and not an
// installed copy.
const std::string kResources = std::string(QL_SOURCE_DIR) + "/resources/";

// Counts the entry lines by hand and compares the number with what the table loaded, so a line
// that the parser drops without a word makes the test fail.
TEST(Resources, TheSampleMimesOpensCommonTypesAndHasADefault) {
    MimeTable t;
    ASSERT_TRUE(t.load(kResources + "mimes"));
    std::string text = test::readFile(kResources + "mimes");
    size_t entryLines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // On a last line without a line feed, end is npos and the length becomes huge; substr cuts
        // it to the rest of the text, and the loop then stops.
        std::string_view line = trim(std::string_view(text).substr(at, end - at));
        if (!line.empty() && line[0] != '#') ++entryLines;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(t.size(), entryLines) << "every line that is not a comment is an entry";
    for (size_t i = 0; i < t.size(); ++i) {
        // A command without a blank or without %1 would start nothing when a file is opened.
        const std::string& c = t.entry(i)->command;
        EXPECT_NE(c.find(' '), std::string::npos) << c;
        EXPECT_NE(c.find("%1"), std::string::npos) << c;
    }
    // Every file type the tree has an icon for opens with a program of its own.
    for (const char* name : {"a.jpg", "a.gif", "a.png", "a.bmp", "a.tif", "a.mp3", "a.wav", "a.mid",
                             "a.au", "a.avi", "a.mpg", "a.html", "a.pdf", "a.txt"}) {
        auto command = t.commandFor(name);
        ASSERT_TRUE(command.has_value()) << name;
        // No entry is meant to match "unknown.xyz", so it yields the default command, and an equal
        // command means that the type has no program of its own.
        EXPECT_NE(*command, *t.commandFor("unknown.xyz")) << name << " falls to the default";
    }
    EXPECT_TRUE(equalsIgnoreCase(*t.type(t.size() - 1), "Default"));
}

// The values of every attribute text="..." in html, in order.
std::vector<std::string> attributeValues(const std::string& html, const std::string& attribute) {
    std::vector<std::string> out;
    for (size_t at = html.find(attribute); at != std::string::npos;
         at = html.find(attribute, at + 1)) {
        // A whole attribute name, not the end of a longer one.
        if (at > 0 && html[at - 1] != ' ' && html[at - 1] != '\n') continue;
        // The search text includes the opening quote, so the value starts right behind it. With
        // href="#" the # is skipped too, and links can be compared with ids directly.
        size_t start = at + attribute.size();
        size_t end = html.find('"', start);
        // An attribute whose quote is never closed ends the scan; the values found before it are
        // kept.
        if (end == std::string::npos) break;
        out.push_back(html.substr(start, end - start));
    }
    return out;
}

TEST(Resources, TheHelpFileHasAnAnchorForEveryPanelAndNoDanglingLink) {
    std::string html = test::readFile(kResources + "ql.hlp");
    ASSERT_FALSE(html.empty());
    // Filled completely before any link is checked, since a link may point to an anchor further
    // down.
    std::set<std::string> ids;
    for (const std::string& id : attributeValues(html, "id=\""))
        EXPECT_TRUE(ids.insert(id).second) << "two anchors " << id;
    for (const char* panel : {"1500", "3000", "4000", "4500", "5000", "6000"})
        EXPECT_TRUE(ids.count(panel)) << "no anchor for panel " << panel;
    std::vector<std::string> links = attributeValues(html, "href=\"#");
    // A minimum number, because the loop below would pass without checking anything if no link
    // were found.
    EXPECT_GE(links.size(), 6u);
    for (const std::string& link : links)
        EXPECT_TRUE(ids.count(link)) << "link to a missing anchor " << link;
}

}  // namespace
}  // namespace ql
