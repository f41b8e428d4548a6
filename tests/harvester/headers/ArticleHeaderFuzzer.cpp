// libFuzzer target: random header texts through ArticleHeader (the fields,
// the subject's part counter and file name), the filters and the
// message/partial parameters. Built by
// scripts/checks/fuzz-parsers.sh.

#include <cstdint>
#include <optional>
#include <string>

#include "harvester/headers/ArticleHeader.h"
#include "harvester/headers/FilterList.h"
#include "harvester/headers/MessagePartial.h"

size_t observed = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ql::ArticleHeader header(text);
    size_t sink = 0;
    sink += static_cast<size_t>(header.lineCount());
    sink += header.subject().size() + header.sender().size();
    sink += header.subjectForMatching().size() + header.senderForMatching().size();
    if (header.isMultipart()) {
        sink += static_cast<size_t>(header.partNumber()) + static_cast<size_t>(header.totalParts());
    }
    sink += header.fileName().size() + header.baseName().size();
    ql::ArticleHeader::parseSubjectLine(text);
    if (std::optional<ql::MessagePartial> partial = ql::MessagePartial::fromHeader(text)) {
        ql::ArticleHeader filed(partial->storeHeader(header.lineCount()));
        sink += static_cast<size_t>(filed.isMultipart()) + partial->id.size();
    }
    static ql::FilterList filters = [] {
        ql::FilterList f;
        for (const char* line : {"+yenc", "\"spam", "-[0-9]+ of [0-9]+", "~poster@", "!sample"}) {
            f.add(line);
        }
        return f;
    }();
    sink += static_cast<size_t>(ql::matchFilters(header, filters));
    observed = sink;  // kept, so that nothing is optimised away
    return 0;
}
