#pragma once
// One selected newsgroup as the server reported it: made by
// NntpClient::setGroup, read by the group thread for the article range.
// Plain data; copyable.

#include <string>
#include <string_view>

#include "common/ArticleNumber.h"

namespace ql {

class NewsGroup {
  public:
    // An empty record (both names empty, numbers 0).
    NewsGroup() = default;
    // Empty when host has fewer than 4 characters or group fewer than 5;
    // otherwise both names lower-cased with trailing blanks removed.
    NewsGroup(std::string_view host, std::string_view group, ArticleNumber count,
              ArticleNumber first, ArticleNumber last);

    bool empty() const { return name_.empty(); }
    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    ArticleNumber first() const { return first_; }
    ArticleNumber last() const { return last_; }
    ArticleNumber count() const { return count_; }

  private:
    std::string name_;
    std::string host_;
    ArticleNumber first_ = 0;
    ArticleNumber last_ = 0;
    ArticleNumber count_ = 0;
};

}  // namespace ql
