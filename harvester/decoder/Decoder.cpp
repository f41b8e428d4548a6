#include "harvester/decoder/Decoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

#include "common/ActivityLog.h"
#include "common/ByteQueue.h"
#include "common/SpareBuffer.h"
#include "common/TextUtil.h"
#include "harvester/decoder/Base64Decoder.h"
#include "harvester/decoder/FileNaming.h"
#include "harvester/decoder/MimeMessage.h"
#include "harvester/decoder/OutputFile.h"
#include "harvester/decoder/TextIndex.h"
#include "harvester/decoder/TextScan.h"
#include "harvester/decoder/UuDecoder.h"
#include "harvester/decoder/YencDecoder.h"

/*
 * decode runs passes over the text: each pass finds the next marker, takes
 * the file name, makes it unique in the output directory, creates the file,
 * decodes into a queue and writes the queue in one go. A pass that finds no
 * marker or no name, or decodes nothing, ends the passes. MIME articles go
 * to the MimeMessage parser instead, and its parts are written one by one.
 *
 * A file that cannot be created or written completely (or whose bytes did
 * not all fit into memory) is removed again and neither counted nor put into
 * the history: a later good copy must not be taken for a repost. A file gets
 * its final name only once it is complete (OutputFile), and only then goes
 * into the history.
 */

namespace ql {

const char* decodeResultMessage(int32_t result) {
    switch (result) {
        case 0:
            return nullptr;
        case 1:
            return "   Error: malformed post - indeterminable encoding type";
        case 2:
            return "   Error: malformed post - no binary filename";
        case 3:
            return "   Error: malformed post - Not a binary";
        case 4:
            return "   Error: malformed post - empty Article body";
        default:
            return "   Error: Malformed post - unknown reason";
    }
}

Decoder::Decoder() : historyFile_(kDefaultHistoryFile) {
    loadHistory();
}

Decoder::Decoder(const char* outputDir, std::string historyFile)
    : historyFile_(std::move(historyFile)) {
    setOutputPath(outputDir);
    loadHistory();
}

void Decoder::setOutputPath(const char* dir) {
    const char* text = dir == nullptr ? "." : dir;
    try {
        outputDir_ = text;
    } catch (const std::bad_alloc&) {
        writeLog("Error: setOutputPath - can not %d bytes",
                 static_cast<int>(std::strlen(text) + 1));
        panicExit();
    }
    // Files a killed run was still writing; they never got their final names.
    try {
        if (swept_.insert(outputDir_).second) OutputFile::removeLeftovers(outputDir_);
    } catch (const std::bad_alloc&) {
        allocationPanic(outputDir_.size() + 64, "DECODER", __LINE__);
    }
}

void Decoder::setOutputPostProcessor(const char* command) {
    try {
        postProcessor_ = command == nullptr ? "" : command;
    } catch (const std::bad_alloc&) {
        writeLog("Error: setOutputPostProcessor - cannot allocate %d bytes",
                 static_cast<int>(std::strlen(command) + 1));
        panicExit();
    }
}

void Decoder::loadHistory() {
    history_.load(historyFile_);
}

FileStat& Decoder::slot(int32_t index) const {
    try {
        return records_.at(static_cast<size_t>(index));
    } catch (const std::bad_alloc&) {
        allocationPanic(sizeof(FileStat), "DECODER", __LINE__);
    }
}

const FileStat& Decoder::record(int32_t index) const {
    return slot(index);
}

bool Decoder::isKnownFile(std::string_view name) const {
    return history_.containsName(name);
}

void Decoder::recordDecodedFile(int32_t index, const HistoryEntry& entry, const std::string& path) {
    FileStat& rec = slot(index);
    if (!history_.add(entry.size(), entry.name())) {
        rec.setAction(FileStat::kActionRepost);
        ::unlink(path.c_str());
        return;
    }
    try {
        entry.appendTo(historyFile_, std::time(nullptr));
    } catch (const std::bad_alloc&) {
        allocationPanic(entry.name().size() + 64, "DECODER", __LINE__);
    }
    rec.setAction(FileStat::kActionNew);
}

namespace {

void setExtensionFrom(FileStat& rec, const std::string& name) {
    size_t dot = naming::findExtension(name);
    if (dot == 0) {
        rec.clearExtension();
    } else {
        rec.setExtension(std::string_view(name).substr(dot + 1));
    }
}

void logCannotWrite(const std::string& path) {
    writeLog("Error: decode - can not write to \"%s\"", path.c_str());
}

// The decoded bytes held in memory at most, before they go to the file.
constexpr size_t kOutputPieceBytes = size_t{1} << 20;
// A MIME part's Base64 bytes go out in pieces that stay in the cache.
constexpr size_t kMimePieceBytes = size_t{1} << 20;

bool isDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

int32_t Decoder::decode(char* text) {
    return decode(text, text == nullptr ? 0 : std::strlen(text));
}

int32_t Decoder::decode(char* text, size_t length) {
    // Texts of a file's own (paths, the MIME parts) are not records: a failed
    // allocation there is reported without its size, but still ends the
    // process rather than leave this module.
    try {
        return decodeText(text, length);
    } catch (const std::bad_alloc&) {
        allocationPanic(0, "DECODER", __LINE__);
    }
}

int32_t Decoder::decode(std::string& text) {
    int32_t result = decode(text.data(), text.size());
    SpareBuffer::keep(text);
    return result;
}

int32_t Decoder::decodeText(char* text, size_t length) {
    fileCount_ = 0;
    diskFull_ = false;
    shortfall_ = Shortfall::NoMarker;
    markerLine_ = 0;
    slot(0).reset();
    slot(0).setErrorCode(FileStat::kNoMarker);
    if (text == nullptr) return kDecodeNoText;
    // The text ends at its first NUL. Only a MIME message is searched for
    // keywords, so only it pays for the pass that indexes them; a yEnc or
    // uuencoded post is read once more, by its decoder alone.
    const void* nul = std::memchr(text, '\0', length);
    char* end = nul != nullptr ? static_cast<char*>(const_cast<void*>(nul)) : text + length;

    int32_t kind = naming::detectEncoding(text, end);
    if (kind == kEncodingMime) {
        TextIndex index;
        index.build(text, static_cast<size_t>(end - text));
        return decodeMime(text, end, index);
    }
    if (kind == kEncodingNone) {
        noteDeepMarker(text, end);
        return kDecodeOk;
    }

    int32_t result = kDecodeOk;
    bool opened = false;
    const char* pos = text;
    std::string name;
    for (;;) {
        kind = naming::detectEncoding(pos, end);
        FileStat& rec = slot(fileCount_);
        rec.reset();
        rec.setEncoding(kind);
        if (kind == kEncodingNone) {
            rec.setErrorCode(FileStat::kNoMarker);
            result = kDecodeNoText;
            if (fileCount_ == 0) fileCount_ = 1;
            break;
        }
        if (!naming::getDecodeFilename(pos, end, kind, name)) {
            if (shortfall_ != Shortfall::None) shortfall_ = Shortfall::NoFileName;
            rec.setErrorCode(FileStat::kNoFileName);
            result = kDecodeNoFileName;
            if (fileCount_ == 0) fileCount_ = 1;
            break;
        }
        // A MIME marker after other files: the passes end here, before a file is made.
        if (kind == kEncodingMime) break;
        const std::string asFound = name;
        std::string path = naming::makeOutputPath(name, outputDir_);
        rec.setFullPath(path);
        rec.setName(name);
        OutputFile file;
        if (!file.create(path)) {
            diskFull_ = isDiskFull(file.errorNumber());
            logCannotWrite(path);
            if (shortfall_ != Shortfall::None) shortfall_ = Shortfall::CannotWrite;
            break;
        }
        opened = true;
        // The output goes to the file in pieces, so that a large file is never
        // held whole in memory beside the article; each is written while the
        // next is decoded.
        ByteQueue& queue = output_;
        queue.clear();
        // The drain refers to this pass's file: it goes with the pass.
        struct DrainEnd {
            ByteQueue& q;
            ~DrainEnd() { q.setDrain(nullptr, 0); }
        } drainEnd{queue};
        size_t drained = 0;
        queue.setDrain(
            [&](std::string_view piece) {
                drained += piece.size();
                return file.writeBehind(piece.data(), piece.size());
            },
            kOutputPieceBytes);
        bool crcMismatch = false;
        int32_t count = kind == kEncodingYenc
                            ? YencDecoder::decodeFile(pos, end, queue, name, &crcMismatch)
                            : UuDecoder(kind).decodeFile(pos, end, queue);
        if (count == 0) {
            if (shortfall_ != Shortfall::None) shortfall_ = Shortfall::NoBytes;
            file.remove();
            rec.setErrorCode(FileStat::kNoBytes);
            if (fileCount_ == 0) fileCount_ = 1;
            break;
        }
        // Bytes dropped for want of memory leave the file incomplete, like a failed write.
        std::string_view bytes = queue.frontSpan();
        if (queue.drainFailed() || drained + bytes.size() != static_cast<size_t>(count) ||
            !file.writeAndClose(bytes.data(), bytes.size())) {
            diskFull_ = isDiskFull(file.errorNumber());
            file.remove();
            logCannotWrite(path);
            if (shortfall_ != Shortfall::None) shortfall_ = Shortfall::CannotWrite;
            break;
        }
        shortfall_ = Shortfall::None;
        rec.setSize(static_cast<uint32_t>(count));
        rec.setCrcMismatch(crcMismatch);
        recordDecodedFile(fileCount_, HistoryEntry(static_cast<uint32_t>(count), asFound), path);
        setExtensionFrom(slot(fileCount_), name);
        ++fileCount_;
        if (pos >= end) break;
    }
    return opened ? kDecodeOk : result;
}

// The marker search looks at the first lines only, so that a text article
// costs little; an encoded file that starts further down (behind a long
// header) is passed over, but not without a word.
void Decoder::noteDeepMarker(const char* text, const char* end) {
    const char* marker = scan::find(text, end, "=ybegin ");
    const char* kind = "yEnc";
    // A few begin lines are looked at, so that a text of nothing else costs
    // no more than a few searches.
    int tries = 8;
    for (const char* b = scan::find(text, end, "\nbegin ");
         b != nullptr && (marker == nullptr || b < marker) && tries-- > 0;
         b = scan::find(b + 1, end, "\nbegin ")) {
        if (naming::detectEncoding(b + 1, end) == kEncodingNone) continue;
        marker = b + 1;
        kind = "uuencode";
        break;
    }
    if (marker == nullptr) return;
    int32_t line = 1;
    for (const char* p = text; (p = scan::findChar(p, marker, '\n')) != nullptr; ++p) ++line;
    shortfall_ = Shortfall::MarkerTooDeep;
    markerLine_ = line;
    writeLog("   Passed over: its %s data begins on line %d, past the first %d lines searched",
             kind, static_cast<int>(line), naming::kMaxExaminedLines);
}

int32_t Decoder::decodeMime(char* text, char* end, const TextIndex& index) {
    writeLog("   Base64/MIME Decoding... ");
    MimeMessage message(MimeMessage::Base64::Encoded);
    int32_t parts = message.parseMessage(text, end, &index);
    std::unique_ptr<char[]> piece;
    shortfall_ = Shortfall::NoMimeFile;
    for (int32_t i = 0; i < parts; ++i) {
        MimePart& part = message.part(i);
        TransferKind kind = part.transferKind();
        if (kind != kTransferBase64 && kind != kTransferUuencode) continue;
        if (shortfall_ == Shortfall::NoMimeFile) shortfall_ = Shortfall::TooShort;
        // A Base64 body is decoded as it is written; its first piece tells
        // whether it reaches the 9 bytes that make it worth a file.
        std::optional<base64::Base64Decoder> pieces;
        size_t pieceSize = 0;
        if (part.base64Encoded) {
            if (!piece) piece.reset(new char[kMimePieceBytes]);
            pieces.emplace(part.data, part.dataSize);
            pieceSize = pieces->next(piece.get(), kMimePieceBytes);
            // A piece cut short by the room holds more than 9 bytes.
            part.length = static_cast<int32_t>(pieceSize);
        }
        if (part.length < 9) continue;
        FileStat& rec = slot(fileCount_);
        rec.reset();
        rec.setEncoding(kEncodingMime);
        rec.setSize(static_cast<uint32_t>(part.length));
        const std::string asFound = part.name;
        std::string path = naming::makeOutputPath(part.name, outputDir_);
        rec.setFullPath(path);
        rec.setName(part.name);
        OutputFile file;
        bool written = file.create(path);
        if (written && pieces) {
            size_t total = pieceSize;
            while (written && !pieces->done()) {
                written = file.write(piece.get(), pieceSize);
                pieceSize = pieces->next(piece.get(), kMimePieceBytes);
                total += pieceSize;
            }
            written = written && file.writeAndClose(piece.get(), pieceSize);
            part.length = static_cast<int32_t>(total);
        } else if (written) {
            written = file.writeAndClose(part.data, static_cast<size_t>(part.length));
        }
        if (!written) {
            if (isDiskFull(file.errorNumber())) diskFull_ = true;
            file.remove();
            logCannotWrite(path);
            if (shortfall_ != Shortfall::None) shortfall_ = Shortfall::CannotWrite;
            continue;
        }
        shortfall_ = Shortfall::None;
        rec.setSize(static_cast<uint32_t>(part.length));
        recordDecodedFile(fileCount_, HistoryEntry(static_cast<uint32_t>(part.length), asFound),
                          path);
        setExtensionFrom(slot(fileCount_), part.name);
        ++fileCount_;
    }
    return kDecodeOk;
}

}  // namespace ql
