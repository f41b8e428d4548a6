#pragma once
// The group walk's look-ahead: while the walk works on one article, the
// commands of the next ones are queued on the pipelined fetch, so that their
// replies are on their way when the walk gets there.
//
// Each later article is planned as the walk will treat it: its header (from
// the XHDR tables received, or its HEAD), then the same culling and filtering
// the walk does, without logging or counting, decide whether its HEAD and
// BODY are wanted. With filters on and the fast pass not deciding, the BODY
// waits for the HEAD's reply and the full filter pass; the look-ahead goes no
// further meanwhile, so the commands keep the walk's order.
//
// The forecast can still differ from the walk's own decision: decoding an
// earlier article can make a file name known (the fast name filter), a save
// of the settings re-reads the filter file, the parts drive can switch
// multipart off, a limit or a full disk stops the run. We accept that: a
// command the walk does not want is dropped by the fetch (its reply, when it
// was already sent, is thrown away), and one it wants that was not queued is
// sent when the walk asks for it.
//
// The XHDR batch after the walk's is asked for as soon as the walk enters
// one, so that the plan finds its headers there when it reaches it.
//
// Threads: the group thread alone (the walk calls run() from its own steps
// and while the fetch waits for a reply).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "harvester/headers/ArticleHeader.h"

namespace ql {

class Decoder;
class FilterList;
class FetchPool;
struct Config;

class GroupWalkLookAhead {
  public:
    // True when the walk's culling rules (line count limits, sizes) cull an
    // article with this header and line count.
    using CullRule = std::function<bool(const ArticleHeader& header, std::int32_t lines)>;

    // Everything given is the walk's and outlives the look-ahead; the
    // settings and filters are read as the walk changes them.
    GroupWalkLookAhead(FetchPool& fetch, const Config& config, const FilterList& filters,
                       const Decoder& decoder, CullRule culled);

    // The walk has asked for every command of article: the plan may go past it.
    void issued(std::int64_t article) { walkIssued_ = article; }
    // Planning starts afresh after article (a new connection, a new walk).
    void restart(std::int64_t lastIssued);
    // Plans the articles after current, up to last, while their replies allow.
    void run(std::int64_t current, std::int64_t last);

    struct Forecast {
        bool culled = false, selected = false;
    };
    // What the walk will decide for an article from its header alone.
    Forecast forecast(const ArticleHeader& header, std::int32_t lines, bool xhdr) const;

    // The header planned for article, when it was made from the same XHDR
    // pair: swapped into header with what it has worked out (its counter,
    // its subject's texts), so that the walk does not parse it again.
    bool takePlanned(std::int64_t article, std::int32_t lines, std::string_view subject,
                     ArticleHeader& header);

  private:
    bool planArticle(std::int64_t article);

    FetchPool& fetch_;
    const Config& config_;
    const FilterList& filters_;
    const Decoder& decoder_;
    CullRule culled_;
    std::int64_t planNext_ = 0;  // the next article to look ahead at
    bool planFullHead_ = false;  // its HEAD is in flight for the full filter pass
    std::int32_t planLines_ = 0;
    // The headers planned, by article number (the plan runs at most
    // kLookAheadArticles ahead of the walk); their room is kept.
    static constexpr size_t kPlanned = 128;
    std::vector<ArticleHeader> planned_;
    std::vector<std::int64_t> plannedArticle_;
    bool planning_ = false;
    // The last article whose commands the walk has all asked for: the
    // look-ahead starts after it, so that commands keep the walk's order.
    std::int64_t walkIssued_ = 0;
};

}  // namespace ql
