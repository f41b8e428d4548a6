#pragma once
// One selected newsgroup as the server reported it: made by
// NntpClient::setGroup, read by the group thread for the article range.
// Plain data; copyable.

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

class NewsGroup {
  public:
    // An empty record (both names empty, numbers 0).
    NewsGroup() = default;
    // Empty when host has fewer than 4 characters or group fewer than 5;
    // otherwise both names lower-cased with trailing blanks removed.
    NewsGroup(std::string_view host, std::string_view group, int32_t count, int32_t first,
              int32_t last);

    bool empty() const { return name_.empty(); }
    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    int32_t first() const { return first_; }
    int32_t last() const { return last_; }
    int32_t count() const { return count_; }

  private:
    std::string name_;
    std::string host_;
    int32_t first_ = 0;
    int32_t last_ = 0;
    int32_t count_ = 0;
};

}  // namespace ql
