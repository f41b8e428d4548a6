#pragma once
// Decoder: turns the text of one article (or a multipart post joined into
// one text) into files in the output directory, one FileStat per file, and
// recognises reposts against the history "decodes".
//
// One Decoder per harvest run (a replacement group thread gets a fresh one).
// Not thread-safe: one thread at a time calls decode, setOutputPath,
// setOutputPostProcessor and isKnownFile. No Qt; takes what it needs of the
// configuration by parameter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/ByteQueue.h"
#include "common/PointerArray.h"
#include "harvester/records/FileStat.h"
#include "harvester/records/HistoryEntry.h"
#include "harvester/records/HistoryIndex.h"

namespace ql {

class TextIndex;

// The group thread's log line for a decode result (3 and 4 come from older
// callers' tables and are never returned by decode): "   Error: malformed
// post - ..." for 1 to 4, "   Error: Malformed post - unknown reason" for any
// other non-zero value, null for 0.
const char* decodeResultMessage(int32_t result);

class Decoder {
  public:
    // Results of decode.
    static constexpr int32_t kDecodeOk = 0;          // normal end
    static constexpr int32_t kDecodeNoText = 1;      // no text, or no marker found
    static constexpr int32_t kDecodeNoFileName = 2;  // the first file has no usable name

    static constexpr const char* kDefaultHistoryFile = "decodes";

    // Output directory unset (files go to the working directory under
    // their bare names), then loadHistory.
    Decoder();
    // Output directory as setOutputPath, then loadHistory. historyFile is the
    // repost history (the harvester uses "decodes" in the working directory).
    explicit Decoder(const char* outputDir, std::string historyFile = kDefaultHistoryFile);
    // Allocation failures of names and records end the process with status 2
    // after their log line (see allocationPanic); nothing here throws.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Null gives ".". Called by the group thread once per group. The first
    // time a directory is set, the temporaries a killed run left there are
    // removed (one pass over it; not again while this Decoder lives).
    void setOutputPath(const char* dir);
    const std::string& outputPath() const { return outputDir_; }
    // Kept only; decoding never runs it. Null clears it.
    void setOutputPostProcessor(const char* command);
    const std::string& outputPostProcessor() const { return postProcessor_; }

    // (Re)reads the history file; a missing file leaves the history empty.
    void loadHistory();

    // Decodes every file in text, a writable NUL-terminated buffer that is
    // changed in place (the caller must not rely on its contents afterwards).
    // Fills records 0 .. fileCount() - 1 and returns kDecode...
    int32_t decode(char* text);
    // The same when the buffer's length is known (text[length] readable, the
    // NUL): the text still ends at its first NUL, found on the way.
    int32_t decode(char* text, size_t length);
    // The same on a string's buffer (changed in place). The storage of a
    // large text (a joined post) is kept for the thread's next joined post,
    // and text is left empty then.
    int32_t decode(std::string& text);

    // Records of the last decode call.
    int32_t fileCount() const { return fileCount_; }
    // True when a file of the last decode call could not be created or
    // written for lack of space (ENOSPC, EDQUOT, EFBIG): the disk is full.
    bool diskFull() const { return diskFull_; }
    // index below fileCount().
    const FileStat& record(int32_t index) const;

    // Why the last decode call wrote no file (what a tool tells its user).
    enum class Shortfall {
        None,           // a file was written
        NoMarker,       // no encoded data found
        MarkerTooDeep,  // a marker only past the lines detectEncoding looks at
        NoFileName,     // the first file has no usable name
        NoBytes,        // the data decoded to nothing
        TooShort,       // only MIME parts under 9 bytes
        NoMimeFile,     // no Base64 or uuencoded MIME part
        CannotWrite,    // the file could not be created or written
    };
    Shortfall shortfall() const { return shortfall_; }
    // With MarkerTooDeep: the line the marker stands on (from 1).
    int32_t markerLine() const { return markerLine_; }

    // True when a history entry has this name, ignoring case (sizes not compared).
    bool isKnownFile(std::string_view name) const;
    // Distinct files in the history.
    size_t historyCount() const { return history_.size(); }

  private:
    FileStat& slot(int32_t index) const;
    int32_t decodeText(char* text, size_t length);
    // Appends the entry to the history or, when it is known, deletes the file
    // at path; sets the action of record `index`.
    void recordDecodedFile(int32_t index, const HistoryEntry& entry, const std::string& path);
    int32_t decodeMime(char* text, char* end, const TextIndex& index);
    // No marker in the lines looked at: logs a marker that stands further on.
    void noteDeepMarker(const char* text, const char* end);

    std::string outputDir_;  // empty while unset: paths are the name alone
    std::string postProcessor_;
    std::string historyFile_;
    std::unordered_set<std::string> swept_;  // directories cleared of leftovers
    mutable PointerArray<FileStat> records_;
    // The output of each file passes through it; kept, so that its pages are
    // faulted in once per run, not once per file.
    ByteQueue output_;
    int32_t fileCount_ = 0;
    bool diskFull_ = false;
    Shortfall shortfall_ = Shortfall::None;
    int32_t markerLine_ = 0;
    HistoryIndex history_;
};

}  // namespace ql
