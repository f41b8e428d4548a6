#pragma once
// Applies a text rule (digits only, no blanks, ...) to an entry field each
// time its text changes, keeping the cursor where the user typed.

#include <QObject>

#include <string>
#include <string_view>

class QLineEdit;

namespace ql {

class EntryFilter : public QObject {
    Q_OBJECT

  public:
    using Rule = std::string (*)(std::string_view);

    // Owned by field.
    static void attach(QLineEdit* field, Rule rule);

  private:
    EntryFilter(QLineEdit* field, Rule rule);
    void apply();

    QLineEdit* field_;
    Rule rule_;
};

}  // namespace ql
