#include "gui/config/NotebookPage.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "gui/config/ConfigMessage.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {
namespace {

QString fileDialog(QWidget* parent, NotebookPage::Browse kind, const QString& caption,
                   const QString& start) {
    switch (kind) {
        case NotebookPage::Browse::folder:
            return QFileDialog::getExistingDirectory(parent, caption, start);
        case NotebookPage::Browse::fileToRead:
            return QFileDialog::getOpenFileName(parent, caption, start);
        case NotebookPage::Browse::fileToWrite:
            break;
    }
    // A log or filter file may not exist yet, and is appended to, not replaced.
    return QFileDialog::getSaveFileName(parent, caption, start, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

NotebookPage::BrowseDialog& browseDialog() {
    static NotebookPage::BrowseDialog dialog = fileDialog;
    return dialog;
}

}  // namespace

void NotebookPage::setBrowseDialog(BrowseDialog dialog) {
    browseDialog() = dialog ? std::move(dialog) : BrowseDialog(fileDialog);
}

QWidget* NotebookPage::withBrowse(QLineEdit* field, Browse kind) {
    auto* row = new QWidget(field->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field->setParent(row);
    layout->addWidget(field, 1);
    auto* button = new QPushButton(QStringLiteral("Bro&wse..."), row);
    button->setObjectName(field->objectName() + QStringLiteral("Browse"));
    button->setAutoDefault(false);
    button->setAccessibleName(QStringLiteral("Browse for ") + field->accessibleName());
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, field, kind] {
        const QString start = QString::fromStdString(expandHome(fieldText(field)));
        const QString chosen = browseDialog()(this, kind, field->accessibleName(), start);
        if (chosen.isEmpty()) return;
        field->setText(kind == Browse::folder && !chosen.endsWith(QLatin1Char('/'))
                           ? chosen + QLatin1Char('/')
                           : chosen);
        field->setFocus();
    });
    return row;
}

bool NotebookPage::directoryUsable(QLineEdit* field) {
    DirectoryTest test = testDirectory(fieldText(field));
    setFieldText(field, test.path);
    if (!test.usable && test.missing &&
        askConfigQuestion(this, QStringLiteral("The folder \"%1\" does not exist.\nCreate it?")
                                    .arg(QString::fromStdString(test.path))) &&
        makeDirectories(test.path)) {
        test = testDirectory(test.path);
    }
    return test.usable;
}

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
