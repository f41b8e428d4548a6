#include "gui/config/GroupNamesModel.h"

#include "harvester/forms/GroupPicking.h"

namespace ql {

int GroupNamesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant GroupNamesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return QString::fromStdString(nameAt(index.row()));
    }
    return {};
}

void GroupNamesModel::append(std::vector<std::string>&& names) {
    if (names.empty()) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(names.size()) - 1);
    for (std::string& name : names) {
        // The index is taken before the name is added, so it is the one the name will get.
        rows_.push_back(static_cast<int>(names_.size()));
        names_.push_back(std::move(name));
        hidden_.push_back(0);
    }
    endInsertRows();
}

void GroupNamesModel::clear() {
    beginResetModel();
    names_.clear();
    hidden_.clear();
    rows_.clear();
    endResetModel();
}

void GroupNamesModel::applyFilter(const std::string& text) {
    beginResetModel();
    filterGroupNames(names_, hidden_, text);
    rows_.clear();
    for (size_t i = 0; i < names_.size(); ++i) {
        // If the second of three names is hidden, rows_ becomes 0, 2 and row 1 shows the third
        // name.
        if (!hidden_[i]) rows_.push_back(static_cast<int>(i));
    }
    endResetModel();
}

}  // namespace ql
