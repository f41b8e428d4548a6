#pragma once
// The configuration notebook "Quarlen Configuration": one page per topic,
// "~Default" for the page on top, "~Help" (panel 5000). Run it modally: the
// Config it was given changes only when it closes, every page storing its
// controls at once; there is no way to discard changes, and Escape does
// nothing. A page that refuses to be left (its message shown) keeps the
// notebook on it, with a beep. The notebook opens on the page that was on
// top when it last closed in this process.
//
// Opened during a run it is harmless: it reads config when it opens and
// writes it when it closes, and the caller publishes the result. Leaving
// the Logging page switches the activity log, and leaving the Filtering
// page rewrites the filter file, at once.
//
// Threads: the GUI thread only.

#include <QDialog>

#include <vector>

#include "gui/config/ConfigMessage.h"

class QPushButton;
class QStackedWidget;
class QTabBar;

namespace ql {

struct Config;
class NotebookPage;

class ConfigNotebook : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kHelpPanel = 5000;

    ConfigNotebook(Config& config, QWidget* parent);

    // Runs the notebook modally over config; true when it closed with the
    // pages stored (every close does, unless the notebook was destroyed).
    static bool run(Config& config, QWidget* parent, HelpHook help = {});

    void setHelpHook(HelpHook help) { help_ = std::move(help); }

    int pageCount() const { return static_cast<int>(pages_.size()); }
    NotebookPage* page(int index) const { return pages_[static_cast<size_t>(index)]; }
    int currentIndex() const;
    NotebookPage* currentPage() const { return page(currentIndex()); }
    // Turns to the page at index as the user would; false when the page on
    // top refused to be left.
    bool turnTo(int index);
    // Closes as the user would; false when the page on top refused.
    bool tryClose();

    // The page the next notebook opens on: 1 for the first, 0 before the first close.
    static int rememberedPage();
    static void setRememberedPage(int page);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  public Q_SLOTS:
    void reject() override {}

  private:
    void tabChosen(int index);
    void step(int delta);
    void showHelp();

    Config& config_;
    HelpHook help_;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* default_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<NotebookPage*> pages_;
    bool turning_ = false;
};

}  // namespace ql
