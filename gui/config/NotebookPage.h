#pragma once
// One page of the configuration notebook. The notebook asks each page to
// initialise from the Config when it opens, asks the page on top to validate
// before it is left, asks every page to store when the notebook closes, and
// sends "~Default" to the page on top.
//
// Threads: the GUI thread only.

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;

namespace ql {

struct Config;

class NotebookPage : public QWidget {
    Q_OBJECT

  public:
    NotebookPage(const QString& tabText, QWidget* parent);

    const QString& tabText() const { return tabText_; }

    virtual void initialise(const Config& config) = 0;
    // False when the page must stay on top (it has told the user why).
    virtual bool validate() { return true; }
    virtual void store(Config& config) const = 0;
    virtual void setDefaults() {}

    // What a "Browse..." button asks for.
    enum class Browse { folder, fileToRead, fileToWrite };
    // The file dialog of the Browse buttons (QFileDialog); tests replace it.
    // Returns the chosen path, empty when cancelled.
    using BrowseDialog = std::function<QString(QWidget* parent, Browse kind, const QString& caption,
                                               const QString& start)>;
    static void setBrowseDialog(BrowseDialog dialog);

  protected:
    // An entry field with an object name, a character limit and the
    // accessible name of its label.
    QLineEdit* makeEntry(const char* name, int maxLength, const QString& label);
    // The field with a "Browse..." button beside it (named after the field
    // with "Browse"), which fills it from a file dialog.
    QWidget* withBrowse(QLineEdit* field, Browse kind);

    // The directory test of the Output and Multipart pages, offering to make
    // a folder that does not exist; the field shows the path tested.
    bool directoryUsable(QLineEdit* field);

  private:
    QString tabText_;
};

// The text of a field for the core, and back.
std::string fieldText(const QLineEdit* field);
void setFieldText(QLineEdit* field, const std::string& text);

}  // namespace ql
