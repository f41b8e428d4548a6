/*
 * Keeps one file's status record and renders it as text, with encoding kinds mapped to display
 * names.
 */
#include "harvester/engine/FileStat.h"

#include "common/TextUtil.h"

namespace ql {

const char* encodingDisplayName(int32_t kind) {
    switch (kind) {
        case kEncodingUu:
            return "UUencoded";
        case kEncodingXx:
            return "XXencoded";
        case kEncodingMime:
            return "Base64";
        case kEncodingYenc:
            return "Y-Enc";
        default:
            return "Unknown";
    }
}

// Assigning a default-constructed object means a member added later is reset here without extra
// code.
void FileStat::reset() {
    *this = FileStat();
}

// The flag is set even for an empty extension, which keeps that case distinct from a cleared one.
void FileStat::setExtension(std::string_view extension) {
    extension_ = lowerAscii(extension);
    hasExtension_ = true;
}

void FileStat::clearExtension() {
    extension_.clear();
    hasExtension_ = false;
}

std::string FileStat::describe() const {
    // The casts match each argument to its %d or %u.
    return format(
        "Error Code: %d\nSize: %u\nExtension: %s\nName: %s\nFull Path: %s\n"
        "Encoding: %d\nAction: %d\n",
        static_cast<int>(errorCode_), static_cast<unsigned>(size_), extension_.c_str(),
        name_.c_str(), fullPath_.c_str(), static_cast<int>(encoding_), static_cast<int>(action_));
}

}  // namespace ql
