#include "newsgroup/NewsGroup.h"

#include "common/TextUtil.h"
#include "newsgroup/GroupNameRules.h"

namespace ql {
namespace {

// Lower case, trailing blanks removed (other white space stays).
std::string normalised(std::string_view text) {
    std::string out = lowerAscii(text);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

NewsGroup::NewsGroup(std::string_view host, std::string_view group, ArticleNumber count,
                     ArticleNumber first, ArticleNumber last) {
    if (host.size() < 4 || group.size() < kMinGroupNameLength) return;
    host_ = normalised(host);
    name_ = normalised(group);
    first_ = first;
    last_ = last;
    count_ = count;
}

}  // namespace ql
