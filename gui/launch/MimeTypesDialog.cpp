/*
 * Lists the entries of a MimeTable and edits their commands in place. Each row carries its table
 * index; choose() makes that entry current, and commandEdited() writes every change of the field
 * straight into the shared table. "OK" therefore only has to save the table, while "Cancel"
 * reloads it to drop the edits. While current_ is empty, typed text goes nowhere.
 */
#include "gui/launch/MimeTypesDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/app/ScreenFit.h"
#include "harvester/launch/MimeTable.h"
#include "harvester/tree/TreeNode.h"

namespace ql {
namespace {

QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString bounded(const std::string& s) {
    // The cut is made after decoding, so it counts QString characters and cannot split a UTF-8
    // sequence.
    return fromUtf8(s).left(MimeTypesDialog::kFieldMax);
}

std::string trimmedCommand(const QString& text) {
    // The cut comes before the trimming, so leading blanks count towards kFieldMax.
    return text.left(MimeTypesDialog::kFieldMax).trimmed().toStdString();
}

}  // namespace

MimeTypesDialog::MimeTypesDialog(MimeTable& table, QWidget* parent,
                                 std::function<QIcon(int iconId)> icons)
    : QDialog(parent), table_(table) {
    setWindowTitle(QStringLiteral("MIME Types"));
    keepOnScreen(this);
    setObjectName(QStringLiteral("dlg3000"));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ctl3001"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    type_ = new QLabel(this);
    type_->setObjectName(QStringLiteral("ctl3002"));
    extensions_ = new QLabel(this);
    extensions_->setObjectName(QStringLiteral("ctl3003"));
    command_ = new QLineEdit(this);
    command_->setObjectName(QStringLiteral("ctl3004"));
    command_->setMaxLength(kFieldMax);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Type:"), type_);
    fields->addRow(QStringLiteral("Extensions:"), extensions_);
    fields->addRow(QStringLiteral("Command:"), command_);
    // The standard buttons, as in every other dialog: "OK" and "Cancel" with their icons.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ctl2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &MimeTypesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MimeTypesDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    resize(560, 360);

    // Filled before the signals are connected, so the selection made there does not reach choose()
    // and current_ stays empty.
    fill(icons);
    connect(list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item, QListWidgetItem*) { choose(item); });
    // Choosing the item that is already selected (the last one, at first).
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Clicking the row that is already current sends no currentItemChanged, so the click
        // itself has to choose it. When the click did change the row, current_ already matches and
        // nothing is done twice.
        if (!current_ || item->data(kEntryRole).toULongLong() != *current_) choose(item);
    });
    connect(command_, &QLineEdit::textChanged, this, &MimeTypesDialog::commandEdited);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // F1 works while the focus is on the dialog or any of its children.
    f1->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f1, &QShortcut::activated, this, [this] {
        // Looked up at the key press, so the hook can be set after construction.
        if (help) help(kHelpPanel);
    });
}

void MimeTypesDialog::fill(const std::function<QIcon(int)>& icons) {
    // Override cursors are stacked: a return added before the restore at the end would leave the
    // wait cursor on for the whole application.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (size_t i = 0; i < table_.size(); ++i) {
        const MimeTable::Entry* e = table_.entry(i);
        // Stopping rather than skipping keeps each row number equal to its entry index.
        if (e == nullptr) break;
        // Type "image/png" with extensions ".png" gives "image/png: .png", which serves both as
        // the row's text and as the name the icon is looked up by.
        std::string text = e->type + ": " + e->extensions;
        int iconId = iconForFileName(text);
        auto* item = new QListWidgetItem(fromUtf8(text), list_);
        item->setData(kIconIdRole, iconId);
        item->setData(kEntryRole, qulonglong(i));
        // Without an icon source, rows that have an icon id share the style's plain file icon.
        if (iconId != kIconNone) item->setIcon(icons ? icons(iconId) : fileIcon);
    }
    // size() is unsigned, so for an empty table size() - 1 would wrap to a huge index.
    if (table_.size() > 0) {
        showEntry(table_.size() - 1);
        // Selected, yet not current: the signals are not connected yet.
        list_->setCurrentRow(int(table_.size() - 1));
    }
    QApplication::restoreOverrideCursor();
}

// The item's own entry becomes current; the text from the item's last "."
// could name an earlier entry whose extensions merely contain it (".MPE" in
// ".MPEG"), and edits would land there.
void MimeTypesDialog::choose(QListWidgetItem* item) {
    // Qt passes null when the list no longer has a current item.
    if (item == nullptr) return;
    size_t entry = size_t(item->data(kEntryRole).toULongLong());
    if (table_.entry(entry) == nullptr) return;
    current_ = entry;
    showEntry(entry);
}

// Filling the field is not an edit: its change is not stored.
void MimeTypesDialog::showEntry(size_t entry) {
    const MimeTable::Entry* e = table_.entry(entry);
    if (e == nullptr) return;
    type_->setText(bounded(e->type));
    extensions_->setText(bounded(e->extensions));
    // Unblocked, setText() would call commandEdited() and write the cut and trimmed text back to
    // the table just because a row was chosen. The blocker ends with the function.
    QSignalBlocker quiet(command_);
    command_->setText(bounded(e->command));
}

void MimeTypesDialog::commandEdited(const QString& text) {
    // Only the stored copy is trimmed; the field keeps its blanks, so a space typed before the
    // next argument stays visible.
    if (current_) table_.setCommand(*current_, trimmedCommand(text));
}

void MimeTypesDialog::accept() {
    if (current_) table_.setCommand(*current_, trimmedCommand(command_->text()));
    // When the table cannot be saved in its own place, a copy goes to the user's configuration
    // directory, which is created first. The user is told only if that fails too, and the dialog
    // closes in either case.
    if (!table_.save()) {
        const QString copy = userTablePath();
        QDir().mkpath(QFileInfo(copy).path());
        if (!table_.saveAs(copy.toStdString()) && tell) {
            tell(QStringLiteral("The MIME types could not be saved to \"%1\".").arg(copy));
        }
    }
    QDialog::accept();
}

QString MimeTypesDialog::userTablePath() {
    // With the usual Linux settings this is ~/.config/quarlen/mimes.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quarlen/mimes");
}

void MimeTypesDialog::reject() {
    // Edits went into the table as they were typed, so closing the dialog alone would keep them.
    // Escape comes through here as well.
    table_.reload();
    QDialog::reject();
}

}  // namespace ql
