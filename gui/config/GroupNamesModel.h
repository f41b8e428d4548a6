#pragma once
// The names of a server's groups in "Host News Groups": a plain list that
// grows in batches and hides the names a filter took away (hidden names are
// not rows at all, so a list of 100,000 names filters in one pass).
//
// Threads: the GUI thread only.

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace ql {

class GroupNamesModel : public QAbstractListModel {
    Q_OBJECT

  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Appended as visible rows.
    void append(std::vector<std::string>&& names);
    void clear();
    // filterGroupNames over all names, then the visible rows are rebuilt.
    void applyFilter(const std::string& text);

    size_t nameCount() const { return names_.size(); }
    const std::string& nameAt(int row) const {
        return names_[static_cast<size_t>(rows_[static_cast<size_t>(row)])];
    }

  private:
    std::vector<std::string> names_;
    std::vector<char> hidden_;
    std::vector<int> rows_;  // index into names_ per visible row
};

}  // namespace ql
