#include "gui/config/EntryFilter.h"

#include <QLineEdit>

namespace ql {

void EntryFilter::attach(QLineEdit* field, Rule rule) {
    new EntryFilter(field, rule);
}

EntryFilter::EntryFilter(QLineEdit* field, Rule rule) : QObject(field), field_(field), rule_(rule) {
    connect(field, &QLineEdit::textChanged, this, &EntryFilter::apply);
}

void EntryFilter::apply() {
    const QString text = field_->text();
    const QString kept = QString::fromStdString(rule_(text.toStdString()));
    if (kept == text) return;
    // Characters dropped before the cursor move it back by as many.
    const int cursor = field_->cursorPosition();
    const QString before = QString::fromStdString(rule_(text.left(cursor).toStdString()));
    field_->setText(kept);  // applies again, and finds nothing more to drop
    field_->setCursorPosition(static_cast<int>(before.size()));
}

}  // namespace ql
