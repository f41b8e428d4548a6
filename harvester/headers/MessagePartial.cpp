#include "harvester/headers/MessagePartial.h"

#include "common/TextUtil.h"

namespace ql {
namespace {

// The value of the first header field `name` (at a line start), its
// continuation lines joined with a blank.
std::optional<std::string> fieldValue(std::string_view header, std::string_view name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return std::nullopt;  // the header's end
        pos = end + 1;
        if (line.size() <= name.size() || line[name.size()] != ':' ||
            !equalsIgnoreCase(line.substr(0, name.size()), name))
            continue;
        std::string value(line.substr(name.size() + 1));
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) {
            end = header.find('\n', pos);
            if (end == std::string_view::npos) end = header.size();
            std::string_view more = header.substr(pos, end - pos);
            if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
            value += ' ';
            value += more;
            pos = end + 1;
        }
        return value;
    }
    return std::nullopt;
}

// A decimal number of at most six digits; -1 otherwise.
int32_t smallNumber(std::string_view s) {
    if (s.empty() || s.size() > 6) return -1;
    int32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::optional<MessagePartial> MessagePartial::fromHeader(std::string_view header) {
    std::optional<std::string> value = fieldValue(header, "Content-Type");
    if (!value) return std::nullopt;
    std::string_view v = *value;
    size_t semi = v.find(';');
    if (!equalsIgnoreCase(trim(v.substr(0, semi)), "message/partial") ||
        semi == std::string_view::npos)
        return std::nullopt;
    MessagePartial p;
    p.number = p.total = -1;
    v.remove_prefix(semi + 1);
    while (!v.empty()) {
        // One parameter: up to the next ';' outside quotes.
        size_t stop = 0;
        bool quoted = false;
        for (; stop < v.size() && (quoted || v[stop] != ';'); ++stop)
            if (v[stop] == '"') quoted = !quoted;
        std::string_view param = v.substr(0, stop);
        v.remove_prefix(stop < v.size() ? stop + 1 : stop);
        size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim(param.substr(0, eq));
        std::string_view val = trim(param.substr(eq + 1));
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"')
            val = val.substr(1, val.size() - 2);
        if (equalsIgnoreCase(name, "id")) {
            p.id = std::string(val);
        } else if (equalsIgnoreCase(name, "number")) {
            p.number = smallNumber(val);
        } else if (equalsIgnoreCase(name, "total")) {
            p.total = smallNumber(val);
        }
    }
    if (p.id.empty() || p.number < 1 || p.total < 2 || p.number > p.total) return std::nullopt;
    return p;
}

std::string MessagePartial::storeHeader(int32_t lines) const {
    std::string name;
    for (char c : id) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '@' || c == '+';
        name.push_back(kept ? c : '_');
    }
    return "Subject: message/partial " + name + ".partial (" + std::to_string(number) + "/" +
           std::to_string(total) + ")\r\nLines: " + std::to_string(lines) + "\r\n";
}

}  // namespace ql
