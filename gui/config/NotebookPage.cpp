/*
 * Builds the pages' entry fields and converts their text for the core.
 */
#include "gui/config/NotebookPage.h"

#include <QLineEdit>

namespace ql {

NotebookPage::NotebookPage(const QString& tabText, QWidget* parent)
    : QWidget(parent), tabText_(tabText) {}

QLineEdit* NotebookPage::makeEntry(const char* name, int maxLength, const QString& label) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(name));
    field->setMaxLength(maxLength);
    field->setAccessibleName(label);
    return field;
}

// The std::string is UTF-8 in both directions, so letters outside ASCII survive the way to the
// core and back.
std::string fieldText(const QLineEdit* field) {
    return field->text().toStdString();
}

void setFieldText(QLineEdit* field, const std::string& text) {
    field->setText(QString::fromStdString(text));
}

}  // namespace ql
