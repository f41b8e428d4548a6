#pragma once
// The "MIME Types" dialog: the table's entries as "type: extensions" items,
// and the type, extensions and command of the entry chosen; only the
// command can be changed. Ok stores the command and saves the table's file;
// where that file cannot be written (an installed table), the table goes to
// the user's copy instead, which is read from then on. Cancel and closing
// reload the table from its file, discarding every edit.
//
// On opening the fields show the last entry and the last item is selected,
// but no entry is current: typing then changes nothing until an item is
// chosen (selected, or clicked when it already is).
//
// Threads: the GUI thread only. Modal (exec()).

#include <QDialog>

#include <functional>
#include <optional>

class QIcon;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace ql {

class MimeTable;

class MimeTypesDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kHelpPanel = 6000;
    static constexpr int kFieldMax = 128;
    // Each list item carries its tree icon id (iconForFileName of its text)
    // under this role, and its entry's index under kEntryRole.
    static constexpr int kIconIdRole = Qt::UserRole + 1;
    static constexpr int kEntryRole = Qt::UserRole + 2;

    // icons maps a tree icon id to its image; unset: the style's file icon.
    explicit MimeTypesDialog(MimeTable& table, QWidget* parent = nullptr,
                             std::function<QIcon(int iconId)> icons = {});

    // F1 and the list's help request; called with kHelpPanel. May be unset.
    std::function<void(int panel)> help;

    // The user's own table: $XDG_CONFIG_HOME/quarlen/mimes.
    static QString userTablePath();
    // Told when neither the table's file nor the user's copy could be written.
    std::function<void(const QString& text)> tell;

    // The entry being edited, none until an item is chosen.
    std::optional<size_t> currentEntry() const { return current_; }

    void accept() override;  // Ok
    void reject() override;  // Cancel, Escape, the close button

  private:
    void fill(const std::function<QIcon(int)>& icons);
    void choose(QListWidgetItem* item);
    void showEntry(size_t entry);
    void commandEdited(const QString& text);

    MimeTable& table_;
    QListWidget* list_ = nullptr;
    QLabel* type_ = nullptr;
    QLabel* extensions_ = nullptr;
    QLineEdit* command_ = nullptr;
    std::optional<size_t> current_;
};

}  // namespace ql
