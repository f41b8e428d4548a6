#pragma once
// FileStat: what one decode call wrote, or tried to write, for one file.
// The group thread reads these records after each decode to count, log, show
// and post-process the files; qldecode prints them.
//
// Plain data; one owner (the Decoder that fills it), read on the same thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/AllocationPanic.h"

namespace ql {

// The encoding kinds, as stored in FileStat::encoding().
enum EncodingKind : int32_t {
    kEncodingUu = 0,
    kEncodingXx = 1,
    kEncodingMime = 2,
    kEncodingYenc = 3,
    kEncodingNone = 4,
};

// "UUencoded", "XXencoded", "Base64", "Y-Enc", "Unknown" (any other value too).
const char* encodingDisplayName(int32_t kind);

class FileStat {
  public:
    // Error codes.
    static constexpr int32_t kWritten = 0;
    static constexpr int32_t kNoMarker = 1;
    static constexpr int32_t kNoFileName = 2;
    static constexpr int32_t kNoBytes = 4;
    // Actions.
    static constexpr int32_t kActionNone = 0;
    static constexpr int32_t kActionNew = 1;     // a new file was kept
    static constexpr int32_t kActionRepost = 2;  // known before; deleted again

    // Error 0, size 0, encoding 4, action 0, no texts.
    void reset();

    void setName(std::string_view name);
    void setFullPath(std::string_view path);
    // Stored with A-Z folded to a-z.
    void setExtension(std::string_view extension);
    void clearExtension();
    void setSize(uint32_t size) { size_ = size; }
    void setEncoding(int32_t encoding) { encoding_ = encoding; }
    void setAction(int32_t action) { action_ = action; }
    void setErrorCode(int32_t code) { errorCode_ = code; }
    // A yEnc CRC32 that did not match; the file is kept all the same.
    void setCrcMismatch(bool mismatch) { crcMismatch_ = mismatch; }

    // Empty when none is set.
    const std::string& name() const { return name_; }
    const std::string& fullPath() const { return fullPath_; }
    const std::string& extension() const { return extension_; }
    bool hasExtension() const { return hasExtension_; }
    uint32_t size() const { return size_; }
    int32_t encoding() const { return encoding_; }
    int32_t action() const { return action_; }
    int32_t errorCode() const { return errorCode_; }
    bool crcMismatch() const { return crcMismatch_; }

    // The diagnostic dump: one "Label: value" line per field.
    std::string describe() const;

  private:
    int32_t errorCode_ = kWritten;
    uint32_t size_ = 0;
    std::string extension_;
    bool hasExtension_ = false;
    std::string name_;
    std::string fullPath_;
    int32_t encoding_ = kEncodingNone;
    int32_t action_ = kActionNone;
    bool crcMismatch_ = false;
};

}  // namespace ql
