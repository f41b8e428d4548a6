/*
 * Holds the numbered lines of one reply in a vector that find can search by article. A reply goes
 * through reset, add for each line, finish, then find or lookup; reset sets the range that add and
 * find both check. add only notes when the order breaks, so finish has no work for a reply that
 * came strictly ascending. find keeps its place in hint_, a mutable member, so even const lookups
 * must not run on two threads at once.
 */
#include "nntp/XhdrTable.h"

#include <algorithm>

#include "common/ArticleNumber.h"

namespace ql {

void XhdrTable::reset(std::int64_t first, std::int64_t last) {
    first_ = first;
    last_ = last;
    sorted_ = true;
    entries_.clear();
    hint_ = 0;
}

XhdrTable::Add XhdrTable::add(std::string_view line, bool subject) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return Add::NoValue;
    const ArticleNumber article = leadingArticleNumber(line);
    if (article < first_ || article > last_) return Add::Outside;
    // Equality counts as disorder too, so that a duplicate also makes finish do its work.
    if (!entries_.empty() && entries_.back().article >= article) sorted_ = false;
    Entry entry;
    entry.article = article;
    std::string_view value = line.substr(blank + 1);
    if (subject) {
        entry.subject.assign(value.substr(0, kSubjectMax));
    } else {
        entry.lines = leadingInt(value);
    }
    entries_.push_back(std::move(entry));
    return Add::Kept;
}

void XhdrTable::finish() {
    if (sorted_) return;
    // Stable, because unique keeps the first of equal articles and that must be the one the reply
    // gave first.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.article < b.article; });
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(),
                    [](const Entry& a, const Entry& b) { return a.article == b.article; }),
        entries_.end());
    sorted_ = true;
}

void XhdrTable::limit(std::int64_t last) {
    finish();
    auto end = std::upper_bound(entries_.begin(), entries_.end(), last,
                                [](std::int64_t n, const Entry& e) { return n < e.article; });
    entries_.erase(end, entries_.end());
    if (last < last_) last_ = last;
    hint_ = 0;
}

const XhdrTable::Entry* XhdrTable::find(std::int64_t article) const {
    if (entries_.empty() || article < first_ || article > last_) return nullptr;
    // After a hit at index 4 hint_ is 5, so entries 5 and 6 are tried first; one skipped entry
    // needs no binary search.
    for (size_t i = hint_; i < hint_ + 2 && i < entries_.size(); ++i) {
        if (entries_[i].article == article) {
            hint_ = i + 1;
            return &entries_[i];
        }
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), article,
                               [](const Entry& e, std::int64_t n) { return e.article < n; });
    if (it == entries_.end() || it->article != article) return nullptr;
    hint_ = static_cast<size_t>(it - entries_.begin()) + 1;
    return &*it;
}

bool XhdrTable::lookup(const XhdrTable& lines, const XhdrTable& subjects, std::int64_t article,
                       std::int32_t& lineCount, std::string_view& subject) {
    const Entry* entry = lines.find(article);
    if (entry == nullptr) return false;
    lineCount = entry->lines;
    const Entry* named = subjects.find(article);
    subject = named != nullptr ? std::string_view(named->subject) : std::string_view();
    return true;
}

}  // namespace ql
