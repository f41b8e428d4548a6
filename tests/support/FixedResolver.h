#pragma once
// A resolver for tests: names it was told about resolve to the addresses
// given (numeric addresses as they are), any other name to nothing; a name
// it knows is its own official name, and an address is named by the
// (alphabetically first) name that has it. It counts the lookups of each
// name or address. Thread-safe.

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
    std::string nameOfAddress(const std::string& address) const override {
        std::lock_guard<std::mutex> guard(lock_);
        ++lookups_[address];
        for (const auto& [name, addresses] : names_) {
            for (const std::string& a : addresses)
                if (a == address) return name;
        }
        return {};
    }
    std::string officialName(const std::string& name) const override {
        std::lock_guard<std::mutex> guard(lock_);
        ++lookups_[name];
        return names_.count(name) != 0 ? name : std::string();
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
