#pragma once
// The rules of the configuration notebook's fields that are not widgets:
// what a typed field keeps, the bandwidth spin button's arrow steps, the
// directory test, the log file's append test, the Linux form of the
// notebook's default paths.

#include <string>
#include <string_view>

namespace ql {

// Digits-only fields: every character that is not a decimal digit is dropped.
std::string keepDigits(std::string_view text);
// The next-article field: digits, and a '-' only as the first character.
std::string keepSignedDigits(std::string_view text);
// The server name field: every blank is removed.
std::string withoutBlanks(std::string_view text);
// What an entry field's text is stored as: trimmed at both ends.
std::string trimmedText(std::string_view text);

// The spin button "Limit bandwidth to": limits and the arrows' steps
// 0, 512, 640, 800, 1000, 1250, ... upwards and back down to 0 below 640.
// Up to 2 GB/s (ten digits): today's lines need hundreds of MB/s.
inline constexpr long kBandwidthMin = 0;
inline constexpr long kBandwidthMax = 2000000000;
inline constexpr int kBandwidthDigits = 10;
long bandwidthStepUp(long value);
long bandwidthStepDown(long value);

// The circular slider of "Relative Priority": 0..62 in steps of 4, the
// middle (31) being a delta of 0.
inline constexpr int kPrioritySliderMax = 62;
inline constexpr int kPrioritySliderStep = 4;
inline constexpr int kPrioritySliderMiddle = 31;
// "Relative Priority (%d)" with slider - 31.
std::string relativePriorityTitle(int slider);

// The directory test of the Output and Multipart pages. path: the path as
// stored (trimmed, '/' added to a non-empty path that lacks one), which the
// field shows afterwards; usable when "%sQL_tmp.$$$" could be created (it
// is closed and deleted again). An empty path is never usable. A leading
// "~" or "~/" stands for $HOME, as in a shell. missing: nothing exists at the
// path (a folder that could be made).
struct DirectoryTest {
    bool usable = false;
    bool missing = false;
    std::string path;
};
DirectoryTest testDirectory(std::string_view typed);

// text with a leading "~" or "~/" replaced by $HOME (unchanged without HOME).
std::string expandHome(std::string_view text);

// Makes the directory and its missing parents (mode 0755); true when it is there.
bool makeDirectories(const std::string& path);

// True when path can be opened for appending (the file is created when
// missing and closed again at once).
bool canAppendTo(const std::string& path);

// The notebook's defaults: "$HOME/QLOutput/" (the working directory's
// "QLOutput/" when HOME is unset) and its "Logfile.txt".
std::string defaultOutputDirectory();
std::string defaultLogFile();

}  // namespace ql
