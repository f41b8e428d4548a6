/*
 * Holds the FileStat operations that copy text, restore defaults or build the dump, and names the
 * encodings. The text setters share copyText, which turns a failed allocation into a call of
 * allocationPanic.
 */
#include "harvester/records/FileStat.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/ActivityLog.h"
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

namespace {

// The line comes from the setter, so the report points there and not here. The reported size
// counts one more byte for the terminating null.
void copyText(std::string& to, std::string_view from, int line) {
    try {
        to.assign(from);
    } catch (const std::bad_alloc&) {
        allocationPanic(from.size() + 1, "FILESTAT", line);
    }
}

}  // namespace

void FileStat::setName(std::string_view name) {
    copyText(name_, name, __LINE__);
}

void FileStat::setFullPath(std::string_view path) {
    copyText(fullPath_, path, __LINE__);
}

// Assigning a fresh object takes the defaults from the member initialisers, so a new field is
// reset without a change here.
void FileStat::reset() {
    *this = FileStat();
}

void FileStat::setExtension(std::string_view extension) {
    copyText(extension_, extension, __LINE__);
    for (char& c : extension_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Set even for an empty extension, which keeps that apart from having none.
    hasExtension_ = true;
}

void FileStat::clearExtension() {
    extension_.clear();
    hasExtension_ = false;
}

std::string FileStat::describe() const {
    return format(
        "Error Code: %d\nSize: %u\nExtension: %s\nName: %s\nFull Path: %s\n"
        "Encoding: %d\nAction: %d\n",
        static_cast<int>(errorCode_), static_cast<unsigned>(size_), extension_.c_str(),
        name_.c_str(), fullPath_.c_str(), static_cast<int>(encoding_), static_cast<int>(action_));
}

}  // namespace ql
