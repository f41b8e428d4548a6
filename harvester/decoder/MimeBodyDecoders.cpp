#include "harvester/decoder/MimeBodyDecoders.h"

#include <string>

#include "common/ActivityLog.h"
#include "harvester/decoder/Base64Decoder.h"
#include "harvester/decoder/FileNaming.h"
#include "harvester/decoder/TextScan.h"
#include "harvester/decoder/UuDecoder.h"

namespace ql {
namespace {

// For a non-zero size the data pointer is left alone, so the caller must have set it already.
void setBytes(MimePart& part, size_t n) {
    if (n == 0) {
        part.hasData = false;
        part.data = nullptr;
        part.dataSize = 0;
        part.length = 0;
        return;
    }
    part.dataSize = n;
    part.length = static_cast<int32_t>(n);
}

// Three Base64 characters carry the first 18 bits of the file, which is enough to tell these
// formats apart. An unlisted or shorter prefix gives an empty extension, so the name stays without
// one.
const char* extensionForBase64(std::string_view prefix) {
    static constexpr struct {
        std::string_view prefix;
        const char* extension;
    } kPrefixes[] = {{"/9j", ".jpg"},  {"SUk", ".tiff"}, {"R0l", ".gif"},
                     {"PGh", ".html"}, {"Qk0", ".bmp"},  {"UEs", ".zip"}};
    if (prefix.size() < 3) return "";
    for (const auto& p : kPrefixes)
        if (prefix == p.prefix) return p.extension;
    return "";
}

}  // namespace

void decodeBase64Part(MimePart& part) {
    if (!part.hasData) return;
    // Has to be taken before decoding, which overwrites the text it is read from.
    part.base64Prefix.assign(part.data, std::min<size_t>(3, part.dataSize));
    setBytes(part, base64::decodeInPlace(part.data, part.dataSize));
}

void keepBase64Part(MimePart& part) {
    if (!part.hasData) return;
    part.base64Prefix.assign(part.data, std::min<size_t>(3, part.dataSize));
    // dataSize still counts encoded characters here, and length is not set, since the decoded size
    // is not yet known.
    part.base64Encoded = true;
}

/*
 * Lines are CR LF separated and checked as the plain decoder checks them
 * (UuDecoder::checkLine); here a damaged line ends the part's data. Empty
 * lines (where the parts of a post were joined) and uuenview's "_=_" lines
 * are passed over. Data that stops before the zero-length line is logged.
 */
void decodeUuPart(MimePart& part) {
    if (!part.hasData || part.dataSize == 0) return;
    char* end = part.data + part.dataSize;
    const char* begin = scan::find(part.data, end, "begin ");
    if (begin == nullptr) return;
    writeLog("   MIME-UUDecoding...");
    static const UuDecoder uu(0);
    // Short lines are padded, so the bytes may outgrow the text: they get their own buffer.
    std::string& out = part.decoded;
    out.clear();
    const char* p = scan::find(begin, end, "\r\n");
    if (p != nullptr) p += 2;
    bool ended = false;
    while (p != nullptr) {
        const char* lineEnd = scan::find(p, end, "\r\n");
        if (lineEnd == nullptr) break;
        std::string_view line(p, static_cast<size_t>(lineEnd - p));
        p = lineEnd + 2;
        if (line.empty()) continue;
        int n = uu.value(line[0]);
        if (UuDecoder::isSeparatorLine(line, n)) continue;
        UuDecoder::LineFit fit = UuDecoder::checkLine(line, n, UuDecoder::Warnings::Mime);
        if (fit == UuDecoder::LineFit::Damaged) break;
        if (n == 0 || line[0] == '\n') {
            ended = true;
            break;
        }
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        auto* bytes = reinterpret_cast<uint8_t*>(out.data() + at);
        if (fit == UuDecoder::LineFit::Padded) {
            uu.decodePadded(line.substr(1), n, bytes);
        } else {
            uu.decodeLine(line.data() + 1, n, bytes);
        }
        out.resize(at + static_cast<size_t>(n));
    }
    if (!ended) {
        writeLog("   Warning: uuencoded part ends before its end line, %lu bytes decoded",
                 static_cast<unsigned long>(out.size()));
    }
    part.data = out.data();
    setBytes(part, out.size());
}

void keepBinHexPart(MimePart& part) {
    if (!part.hasData) return;
    part.length = static_cast<int32_t>(part.dataSize);
}

void nameOrDefault(MimePart& part) {
    if (part.hasName && !part.name.empty()) {
        naming::sanitizeFilename(part.name);
    } else {
        part.name = "NoFileName";
        part.hasName = true;
    }
    // A dot anywhere in the name counts as an extension. Otherwise the content type decides first,
    // so "photo" with "image/jpeg" becomes "photo.jpeg", and the transfer kind is consulted only
    // when the type has no '/'.
    if (part.name.find('.') != std::string::npos) return;
    if (part.hasContentType && part.contentType.find('/') != std::string::npos) {
        std::string subtype = part.contentType.substr(part.contentType.find('/') + 1);
        if (subtype == "plain") {
            part.name += ".txt";
        } else {
            // The subtype comes from the article: it must not add directories.
            for (char& c : subtype)
                if (c == '/' || c == '\\') c = '_';
            part.name += "." + subtype;
        }
        return;
    }
    switch (part.transferKind()) {
        case kTransfer7bit:
        case kTransferQuotedPrintable: {
            bool html =
                part.hasData && part.dataSize >= 2 && part.data[0] == '<' && part.data[1] == 'H';
            part.name += html ? ".html" : ".txt";
            break;
        }
        case kTransfer8bit:
        case kTransferBinary:
            part.name += ".bin";
            break;
        case kTransferBase64:
            part.name += extensionForBase64(part.base64Prefix);
            break;
        default:
            part.name += ".unk";
            break;
    }
}

}  // namespace ql
