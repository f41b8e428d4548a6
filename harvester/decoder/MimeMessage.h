#pragma once
// MimeMessage: a tolerant scanner for MIME news articles. Finds the
// boundaries (nested multiparts flattened into one list), cuts the text into
// parts, reads each part's Content-Transfer-Encoding, Content-Type and
// Content-Disposition (names in either case, searched in the part's whole
// text), decodes the body and names the part.
//
// Built and destroyed by the Decoder within one decode call. The part data
// lies in the article buffer, which parsing changes in place (folded header
// lines joined, bodies decoded where they stand, Base64 ones unless left
// encoded); the buffer must outlive the message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/PointerArray.h"
#include "harvester/decoder/TextIndex.h"

namespace ql {

enum TransferKind : int32_t {
    kTransferNone = 0,
    kTransfer7bit = 1,
    kTransfer8bit = 2,
    kTransferBase64 = 3,
    kTransferBinary = 4,
    kTransferQuotedPrintable = 5,
    kTransferUuencode = 6,
    kTransferBinHex = 7,
};

// By substring tests in order: "binhex", "uu", "7", "64", "8", "quot",
// "QUOT", "bin", "BIN" (case-sensitive); none or empty gives 0.
TransferKind classifyTransfer(std::string_view value);

struct MimePart {
    bool hasTransferEncoding = false;
    std::string transferEncoding;
    bool hasContentType = false;
    std::string contentType;
    bool hasName = false;
    std::string name;
    // The body: first its text, after decoding its bytes (in the article buffer).
    bool hasData = false;
    char* data = nullptr;
    size_t dataSize = 0;
    int32_t length = 0;  // bytes of data that count; 0: the part yields nothing
    // A Base64 body left encoded (MimeMessage::Base64::Encoded): data is its
    // text, length 0 until base64::Base64Decoder decodes it.
    bool base64Encoded = false;
    std::string decoded;  // holds the data when it could not be decoded in place
    // The first three characters of a Base64 body before decoding.
    std::string base64Prefix;

    TransferKind transferKind() const {
        return hasTransferEncoding ? classifyTransfer(transferEncoding) : kTransferNone;
    }
};

class MimeMessage {
  public:
    // Encoded leaves the Base64 bodies as they stand, for decoding in pieces
    // as they are written: the article text is then changed only where
    // folded header lines are joined.
    enum class Base64 { Decoded, Encoded };
    explicit MimeMessage(Base64 base64 = Base64::Decoded) : base64_(base64) {}

    // Parses [text, end) (end at the terminating NUL); returns the part count
    // (at least 1). index, when given, was built over the same text (the
    // Decoder's, which found the end); otherwise one is built here.
    int32_t parseMessage(char* text, char* end, const TextIndex* index = nullptr);

    int32_t partCount() const { return partCount_; }
    MimePart& part(int32_t index) { return parts_.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& boundaries() const { return boundaries_; }

  private:
    int32_t parseParts(char* text, char* end);
    void findBoundaries(const char* text, const char* end);
    // Every boundary occurrence, each search one character after the last find.
    std::vector<char*> boundaryOccurrences(char* text, char* end) const;
    std::vector<char*> searchedOccurrences(char* text, char* end) const;
    void parsePartHeaders(MimePart& part, char* text, char* end) const;
    void unfold(char* text, char* end) const;
    // scan::find, through the index for the keywords it holds.
    const char* search(const char* p, const char* end, std::string_view needle) const;
    char* search(char* p, char* end, std::string_view needle) const {
        return const_cast<char*>(search(static_cast<const char*>(p), end, needle));
    }

    Base64 base64_;
    const TextIndex* index_ = nullptr;  // during parseMessage
    int32_t partCount_ = 0;
    std::vector<std::string> boundaries_;
    PointerArray<MimePart> parts_;
};

}  // namespace ql
