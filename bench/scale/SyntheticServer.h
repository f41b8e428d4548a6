#pragma once
// A synthetic news server on loopback for the scale benchmark: its groups
// and articles are made on the fly from their numbers (64-bit), so that a
// million articles or groups cost it no memory. One thread per connection;
// GROUP, XHDR (lines, subject), HEAD, BODY, LIST, NEWGROUPS, MODE, QUIT.
//
// Two kinds of group: "small" articles of 10 lines (culled by a cull size
// of 1k) and "file" articles, each a single-part yEnc file of its own name
// (new.<group>.<number>.bin, 4,000 bytes). LIST gives listGroups() names in
// a scrambled order; NEWGROUPS gives none.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace scale {

struct SyntheticGroup {
    enum class Kind { small, file };
    std::string name;
    Kind kind = Kind::small;
    uint64_t first = 1, last = 0;
};

class SyntheticServer {
  public:
    // Listens on 127.0.0.1, a free port; serves until the process ends.
    explicit SyntheticServer(std::vector<SyntheticGroup> groups, uint64_t listGroups = 0);
    int port() const { return port_; }
    void setListGroups(uint64_t n) { listGroups_ = n; }

    // The texts the server sends, for checks and the peer.
    static std::string fileName(const std::string& group, uint64_t article);
    static std::string fileBytes(uint64_t article);
    static std::string listName(uint64_t index);

  private:
    void acceptLoop();
    void serve(int fd);
    const SyntheticGroup* find(const std::string& name) const;

    std::vector<SyntheticGroup> groups_;
    std::atomic<uint64_t> listGroups_;
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace scale
