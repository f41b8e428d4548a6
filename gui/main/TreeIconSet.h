#pragma once
// The tree's images: for each icon role of the tree (TreeIcon ids and the
// file-type ids of the extension rule) a normal and a small image from our
// own SVG set, so they stay crisp at any scaling. A skipped group has an
// image of its own besides the role ids.
//
// Threads: the GUI thread only.

#include <QIcon>
#include <QSize>

#include <map>
#include <vector>

namespace ql {

class TreeIconSet {
  public:
    TreeIconSet();

    // The image of an icon id; a null icon for kIconNone and unknown ids.
    QIcon icon(int id, bool small) const;
    QIcon skippedGroup(bool small) const;
    // The pixmap shown under the pointer while a file is dragged.
    QIcon drag(bool small) const;
    static QSize size(bool small) { return small ? QSize(16, 16) : QSize(32, 32); }
    // The ids that have an image.
    std::vector<int> ids() const;

  private:
    struct Pair {
        QIcon normal;
        QIcon small;
    };
    std::map<int, Pair> icons_;
    Pair skipped_;
};

}  // namespace ql
