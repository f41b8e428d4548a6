#pragma once
// The help window: "ql.hlp", an HTML file in the program directory with one
// anchor per panel (id="1500" ...), shown in a browser window titled
// "Quarlen Help". Without the file there is no help window at all (the
// caller then says "Help file not found!"). Shown from a modal dialog it is
// usable over it; Escape and Ctrl+W close it.
//
// Threads: the GUI thread only.

#include <QString>
#include <QWidget>

#include <memory>

class QTextBrowser;

namespace ql {

class HelpWindow : public QWidget {
    Q_OBJECT

  public:
    // The help instance for helpFile, or null when the file cannot be read.
    static std::unique_ptr<HelpWindow> create(const QString& helpFile, QWidget* owner = nullptr);
    // "ql.hlp" in programDir.
    static QString helpFileIn(const QString& programDir);

    // Shows the window at the panel's anchor and brings it to the front.
    void showPanel(int panel);
    QTextBrowser* browser() const { return browser_; }
    QString helpFile() const { return file_; }

  private:
    HelpWindow(const QString& helpFile, QWidget* owner);

    QString file_;
    QTextBrowser* browser_ = nullptr;
};

}  // namespace ql
