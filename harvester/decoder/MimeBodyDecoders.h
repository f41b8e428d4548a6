#pragma once
// The body decoders a MIME part goes through once its headers are read, and
// the naming of parts. Each replaces the part's data with its bytes (in
// place) and sets its length; length 0 means the part yields nothing.

#include "harvester/decoder/MimeMessage.h"

namespace ql {

// Base64 body; remembers the first three characters of the text for naming.
void decodeBase64Part(MimePart& part);
// The same, the text left encoded for later decoding (base64Encoded set).
void keepBase64Part(MimePart& part);
// The uuencoded file inside the body (from its "begin " line); logs
// "   MIME-UUDecoding..." and damaged lines.
void decodeUuPart(MimePart& part);
// BinHex is not decoded: the text is kept (and never written).
void keepBinHexPart(MimePart& part);
// Sanitises the name, or names the part "NoFileName", and adds an extension
// from the content type, the transfer kind or the Base64 prefix when the name
// has no dot.
void nameOrDefault(MimePart& part);

}  // namespace ql
