#pragma once
// MessagePartial: an article that is one part of a MIME message/partial
// message (RFC 2046): its Content-Type header's id, number and total. Such
// parts, whose subjects need not carry a part counter, are joined by id and
// number through the parts store, under a subject made for them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql {

struct MessagePartial {
    std::string id;
    int32_t number = 0;
    int32_t total = 0;

    // From a full article header (CR LF or LF line ends): the first
    // Content-Type header, names and the type in either case, folded lines
    // joined. Nothing unless it is message/partial with an id, and a number
    // and a total (which RFC 2046 lets early parts leave out; those are not
    // joined) with 1 <= number <= total and total > 1.
    static std::optional<MessagePartial> fromHeader(std::string_view header);

    // The header the parts store files the part under: a subject
    // "message/partial ID.partial (number/total)" (the id's characters that
    // a subject's file name cannot hold made '_') and the Lines count.
    std::string storeHeader(int32_t lines) const;
};

}  // namespace ql
