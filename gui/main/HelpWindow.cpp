#include "gui/main/HelpWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "gui/app/ScreenFit.h"
#include "platform/DataFiles.h"

namespace ql {

std::unique_ptr<HelpWindow> HelpWindow::create(const QString& helpFile, QWidget* owner) {
    QFileInfo info(helpFile);
    if (!info.isFile() || !info.isReadable()) return nullptr;
    // The constructor is private, so make_unique cannot reach it. The absolute path stays valid if
    // the working directory changes later.
    return std::unique_ptr<HelpWindow>(new HelpWindow(info.absoluteFilePath(), owner));
}

QString HelpWindow::helpFileIn(const QString& programDir) {
    return QString::fromStdString(dataFilePathFor(programDir.toStdString(), "ql.hlp"));
}

HelpWindow::HelpWindow(const QString& helpFile, QWidget* owner)
    : QWidget(owner, Qt::Window), file_(helpFile) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("Quarlen Help"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    browser_ = new QTextBrowser;
    // Links inside the help stay in the help; outside links are not followed.
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    layout->addWidget(browser_);
    resize(560, 480);
    keepOnScreen(this);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W),
          QKeySequence(Qt::CTRL | Qt::Key_F4)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }
}

void HelpWindow::showPanel(int panel) {
    if (isMinimized()) showNormal();
    show();
    // Over a modal dialog the help belongs to that dialog: a window that is
    // its transient child is not blocked by it, and stays in front of it.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* over = modal != nullptr && modal != this ? modal : parentWidget();
    if (over != nullptr && over->window()->windowHandle() != nullptr && windowHandle() != nullptr)
        windowHandle()->setTransientParent(over->window()->windowHandle());
    raise();
    activateWindow();
    QUrl url = QUrl::fromLocalFile(file_);
    url.setFragment(QString::number(panel));
    // The file is read as HTML whatever its extension says.
    browser_->setSource(url, QTextDocument::HtmlResource);
    browser_->scrollToAnchor(QString::number(panel));
}

}  // namespace ql
