#pragma once
// What the notebook and dialog tests share: the messages and beeps they
// cause (instead of boxes nobody could close), the working directory of a
// test, and pictures of the windows under the build directory.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <string>
#include <vector>

#include "gui/config/ConfigMessage.h"
#include "platform/Beep.h"

namespace ql::test {

inline QStringList& messages() {
    static QStringList list;
    return list;
}

inline std::vector<int>& beeps() {
    static std::vector<int> list;
    return list;
}

// The questions asked, and the answer the next ones get (No unless a test says).
inline QStringList& questions() {
    static QStringList list;
    return list;
}
inline bool& questionAnswer() {
    static bool answer = false;
    return answer;
}

inline void catchMessagesAndBeeps() {
    setConfigMessageHandler([](QWidget*, const QString& text) { messages() << text; });
    setConfigQuestionHandler([](QWidget*, const QString& text) {
        questions() << text;
        return questionAnswer();
    });
    setBeepHandler([](int hz, int) { beeps().push_back(hz); });
}

inline void clearMessagesAndBeeps() {
    messages().clear();
    questions().clear();
    questionAnswer() = false;
    beeps().clear();
}

// Runs the test in dir for its lifetime, as the programs run in theirs.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string& dir) : old_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(dir));
    }
    ~WorkingDirectory() { QDir::setCurrent(old_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    QString old_;
};

// Saves a picture of window as QL_BINARY_DIR/pictures/config/name.png.
inline bool savePicture(QWidget* window, const QString& name) {
    const QString dir = QStringLiteral(QL_BINARY_DIR "/pictures/config");
    QDir().mkpath(dir);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return false;
    QTest::qWait(20);
    return window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace ql::test
