/*
 * A tab bar and a page stack are kept on the same index, and the stack tells which page is really
 * on top. Clicks, shortcuts and turnTo() all change the tab bar, whose signal leads to
 * tabChosen(); there the page on top must validate before the stack follows. The pages are filled
 * from the configuration in the constructor and written back together in tryClose(), which
 * validates just the page on top, as the others were checked when they were left.
 */
#include "gui/config/ConfigNotebook.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "gui/app/ScreenFit.h"
#include "gui/config/FilteringPage.h"
#include "gui/config/LoggingPage.h"
#include "gui/config/MultipartPage.h"
#include "gui/config/OutputPage.h"
#include "gui/config/PostProcessingPage.h"
#include "gui/config/PriorityPage.h"
#include "gui/config/SocksPage.h"
#include "gui/config/UserInterfacePage.h"
#include "harvester/config/Config.h"
#include "platform/Beep.h"

namespace ql {
namespace {

// Counted from 1 and shared by all notebooks of the process; 0 means no page yet. The setter takes
// any number, and the constructor checks the range.
int rememberedPageNumber = 0;

}  // namespace

int ConfigNotebook::rememberedPage() {
    return rememberedPageNumber;
}
void ConfigNotebook::setRememberedPage(int page) {
    rememberedPageNumber = page;
}

ConfigNotebook::ConfigNotebook(Config& config, QWidget* parent) : QDialog(parent), config_(config) {
    setObjectName(QStringLiteral("dlg269"));
    setWindowTitle(QStringLiteral("Quarlen Configuration"));
    setModal(true);
    keepOnScreen(this);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("ctl261"));
    tabs_->setFocusPolicy(Qt::StrongFocus);
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);  // a narrow screen still shows every tab in turn
    stack_ = new QStackedWidget(this);
    // The order here is the order of the tabs and gives the page numbers that are remembered, so
    // inserting a page shifts those after it.
    pages_ = {new PriorityPage(stack_), new FilteringPage(stack_), new UserInterfacePage(stack_),
              new LoggingPage(stack_),  new MultipartPage(stack_), new PostProcessingPage(stack_),
              new OutputPage(stack_),   new SocksPage(stack_)};
    for (NotebookPage* page : pages_) {
        tabs_->addTab(page->tabText());
        stack_->addWidget(page);
        page->initialise(config_);
    }

    default_ = new QPushButton(QStringLiteral("&Default"), this);
    default_->setObjectName(QStringLiteral("ctl263"));
    helpButton_ = new QPushButton(QStringLiteral("&Help"), this);
    helpButton_->setObjectName(QStringLiteral("ctl264"));
    close_ = new QPushButton(QStringLiteral("&Close"), this);
    close_->setObjectName(QStringLiteral("close"));
    // Enter in a field must not press a button: the notebook closes only on purpose.
    for (QPushButton* button : {default_, helpButton_, close_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(default_);
    buttons->addWidget(helpButton_);
    buttons->addStretch();
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(stack_, 1);
    layout->addLayout(buttons);

    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged.
    connect(tabs_, &QTabBar::currentChanged, this, &ConfigNotebook::tabChosen);
    // Resets the page on top only; the other pages keep their entries.
    connect(default_, &QPushButton::clicked, this, [this] { currentPage()->setDefaults(); });
    connect(helpButton_, &QPushButton::clicked, this, &ConfigNotebook::showHelp);
    connect(close_, &QPushButton::clicked, this, &ConfigNotebook::tryClose);
    auto shortcut = [this](QKeySequence keys, auto slot) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::Key_F1), [this] { showHelp(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { step(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { step(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { step(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { step(-1); });

    // A remembered 3 opens index 2; a number outside 1 to pageCount() opens the first page.
    const int start = rememberedPageNumber >= 1 && rememberedPageNumber <= pageCount()
                          ? rememberedPageNumber - 1
                          : 0;
    // With turning_ set, tabChosen() ignores the signal, so the start page is put up without
    // validating the page at index 0.
    turning_ = true;
    tabs_->setCurrentIndex(start);
    stack_->setCurrentIndex(start);
    turning_ = false;
}

bool ConfigNotebook::run(Config& config, QWidget* parent, HelpHook help) {
    ConfigNotebook notebook(config, parent);
    notebook.setHelpHook(std::move(help));
    return notebook.exec() == QDialog::Accepted;
}

int ConfigNotebook::currentIndex() const {
    return stack_->currentIndex();
}

bool ConfigNotebook::turnTo(int index) {
    if (index < 0 || index >= pageCount()) return false;
    // The signal runs tabChosen() before this call returns, so the comparison below already tells
    // whether the old page let go.
    tabs_->setCurrentIndex(index);
    return currentIndex() == index;
}

void ConfigNotebook::tabChosen(int index) {
    if (turning_ || index == currentIndex()) return;
    // The tab bar has already moved on: its tab goes back to the page on top
    // until that page lets go, so that it never names a page not shown.
    turning_ = true;
    // setCurrentIndex emits currentChanged again at once, and turning_ stops that nested call.
    // Going from tab 2 to tab 5, the bar returns to 2, page 2 validates, then bar and stack both
    // move to 5.
    tabs_->setCurrentIndex(currentIndex());
    turning_ = false;
    if (!currentPage()->validate()) {
        beep(1440, 100);
        return;
    }
    turning_ = true;
    tabs_->setCurrentIndex(index);
    turning_ = false;
    stack_->setCurrentIndex(index);
}

void ConfigNotebook::step(int delta) {
    // Adding pageCount() keeps the left side of % from going negative: with 8 pages, a step of -1
    // from index 0 gives 7, and a step of 1 from index 7 gives 0.
    turnTo((currentIndex() + delta + pageCount()) % pageCount());
}

bool ConfigNotebook::tryClose() {
    // A refusal leaves the notebook open with nothing stored and the remembered page unchanged.
    if (!currentPage()->validate()) {
        beep(1440, 100);
        return false;
    }
    rememberedPageNumber = currentIndex() + 1;
    // Pages that were never opened are stored as well, with the values initialise() gave them.
    for (NotebookPage* page : pages_) page->store(config_);
    QDialog::done(QDialog::Accepted);
    return true;
}

void ConfigNotebook::showHelp() {
    if (help_) help_(kHelpPanel);
}

void ConfigNotebook::keyPressEvent(QKeyEvent* event) {
    // Escape leaves nothing: the notebook can only be closed.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ConfigNotebook::closeEvent(QCloseEvent* event) {
    // The window's close button takes the same path as Close, so a page that does not validate
    // keeps the notebook open. A notebook that is already hidden is not stored a second time.
    if (isVisible() && tryClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace ql
