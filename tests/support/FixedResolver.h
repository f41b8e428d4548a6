#pragma once
// A resolver for tests: names it was told about resolve to the addresses
// given (numeric addresses as they are), any other name to nothing; it counts
// the lookups of each name. Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Resolver.h"

namespace ql::test {

class FixedResolver : public Resolver {
  public:
    void add(const std::string& name, std::vector<std::string> addresses) {
        std::lock_guard<std::mutex> guard(lock_);
        names_[name] = std::move(addresses);
    }
    std::vector<SocketAddress> resolve(const std::string& host, uint16_t port) const override {
        std::lock_guard<std::mutex> guard(lock_);
        ++lookups_[host];
        std::vector<SocketAddress> found;
        SocketAddress one;
        if (SocketAddress::fromNumeric(host, port, one)) {
            found.push_back(one);
            return found;
        }
        auto known = names_.find(host);
        if (known == names_.end()) return found;
        for (const std::string& text : known->second) {
            if (SocketAddress::fromNumeric(text, port, one)) found.push_back(one);
        }
        return found;
    }
    int lookups(const std::string& name) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = lookups_.find(name);
        return it == lookups_.end() ? 0 : it->second;
    }

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::string>> names_;
    mutable std::map<std::string, int> lookups_;
};

}  // namespace ql::test
