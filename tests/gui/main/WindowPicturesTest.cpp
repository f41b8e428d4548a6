// Every window as a user first sees it, pictured and checked on the screen
// of the run: the offscreen platform's screen and scale are set by the test's
// environment (QT_SCALE_FACTOR, QT_QPA_PLATFORM=offscreen:configfile=...),
// and QL_DARK_PALETTE=1 paints them with a dark palette. A window must lie
// inside the available screen, be able to get smaller than it first is, and
// cut none of its controls or texts. The pictures go to
// QL_BINARY_DIR/pictures/$QL_PICTURE_VARIANT/.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <clocale>
#include <functional>

#include "gui/config/ConfigNotebook.h"
#include "gui/config/GroupDialog.h"
#include "gui/config/HostGroupsDialog.h"
#include "gui/config/ServerDialog.h"
#include "gui/fetcher/FetchStatusWindow.h"
#include "gui/launch/MimeTypesDialog.h"
#include "gui/main/HelpWindow.h"
#include "gui/main/LogWindow.h"
#include "gui/main/ServerTreeView.h"
#include "harvester/config/Config.h"
#include "harvester/launch/MimeTable.h"
#include "tests/gui/main/WindowFixture.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql::test {
namespace {

// Each test shows real windows, saves a picture of each and gathers complaints as text lines, then
// fails once at its end with the whole list. picture() does the work for one window: it shows it,
// lets it settle, saves the image and passes it to problems(), which compares geometry and size
// hints with the screen and the window. The main window and its boxes come from a WindowFixture;
// the notebook and the dialogs are built directly on small files in a TestDir. main() sets locale
// and palette before the first window exists.
const char* kServers =
    "    NumServers=2\n\nServer\n    Name=news.example.com\n    NumGroups=2\n"
    "    Group=alt.binaries.pictures.landscapes.mountains.high,12,0k,Expanded,Include\n"
    "    Group=alt.binaries.sounds,3,5k,Expanded,Exclude\n\n"
    "Server\n    Name=nntps://secure.news.example.org:563\n    NumGroups=1\n"
    "    Group=alt.binaries.misc,0,0k,Collapsed,Include\n";

// An unset and an empty variable both give "1x", so the pictures always land in a folder of their
// own below pictures/.
QString variant() {
    const QString v = qEnvironmentVariable("QL_PICTURE_VARIANT");
    return v.isEmpty() ? QStringLiteral("1x") : v;
}

// Walks up from the parent of w and stops before top. A scroll area placed straight in the window
// is therefore still checked itself, while its viewport and whatever lies in it are not; top being
// a scroll area does not count either.
bool insideScrolledContent(const QWidget* w, const QWidget* top) {
    for (const QWidget* p = w->parentWidget(); p != nullptr && p != top; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(p) != nullptr) return true;
    }
    return false;
}

// Only labels and buttons have a text here; any other widget is named by class and object name
// with empty quotes. The three values go into one arg() call, which fills them in a single pass,
// so a "%1" inside a control's text stays as it is.
QString nameOf(const QWidget* w) {
    const QString text = qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text()
                         : qobject_cast<const QAbstractButton*>(w)
                             ? qobject_cast<const QAbstractButton*>(w)->text()
                             : QString();
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(30));
}

// What is wrong with the shown top-level window w; empty when nothing.
QStringList problems(QWidget* w) {
    QStringList found;
    // In Qt's logical pixels, the same units as the window's geometry: a screen of 1920x1080
    // pixels at scale 2 counts as 960x540 here.
    const QRect screen = w->screen()->availableGeometry();
    if (!screen.contains(w->frameGeometry())) {
        found << QStringLiteral("off screen: %1,%2 %3x%4 on %5x%6")
                     .arg(w->frameGeometry().x())
                     .arg(w->frameGeometry().y())
                     .arg(w->frameGeometry().width())
                     .arg(w->frameGeometry().height())
                     .arg(screen.width())
                     .arg(screen.height());
    }
    // The larger of the set minimum and the layout's minimum, for width and height apart: 300x0
    // set and 200x150 hinted give 300x150. A minimum that was never set is 0 and so leaves the
    // hint to decide.
    const QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
    if (least.width() > screen.width() || least.height() > screen.height()) {
        found << QStringLiteral("cannot get small enough: %1x%2")
                     .arg(least.width())
                     .arg(least.height());
    }
    for (QWidget* child : w->findChildren<QWidget*>()) {
        // isVisibleTo() leaves out hidden pages and their contents. A child that is a window has
        // its own place on the screen, and scrolled content may rightly reach beyond the visible
        // part.
        if (!child->isVisibleTo(w) || child->isWindow() || insideScrolledContent(child, w))
            continue;
        // A child's position is relative to its direct parent, so it is mapped to w before being
        // compared with w's own rectangle. A visible child of size 0x0 is reported too, since
        // contains() is false for a null rectangle.
        const QRect at(child->mapTo(w, QPoint(0, 0)), child->size());
        if (!w->rect().contains(at))
            found << QStringLiteral("outside the window: ") + nameOf(child);
        auto* label = qobject_cast<QLabel*>(child);
        // A wrapping label breaks its lines instead of being cut, so its width says nothing. For
        // the others, a hint of 120 in a label 100 wide means that part of the text is missing.
        if (label != nullptr && !label->text().isEmpty() && !label->wordWrap() &&
            label->minimumSizeHint().width() > label->width()) {
            found << QStringLiteral("text cut: ") + nameOf(child);
        }
        auto* button = qobject_cast<QAbstractButton*>(child);
        // Buttons that belong to a tab bar are laid out by the bar itself and are left out.
        if (button != nullptr && qobject_cast<QTabBar*>(button->parentWidget()) == nullptr &&
            !button->text().isEmpty() && button->minimumSizeHint().width() > button->width()) {
            found << QStringLiteral("button cut: ") + nameOf(child);
        }
    }
    return found;
}

// Shows w, saves its picture as name and checks it.
QStringList picture(QWidget* w, const QString& name) {
    // The main window and the notebook come here several times and stay open between their
    // pictures.
    if (!w->isVisible()) w->show();
    // Sizes are settled only once the window is shown, so one that never appears gives this single
    // complaint and is not measured.
    if (!QTest::qWaitForWindowExposed(w)) return {name + QStringLiteral(": never shown")};
    // Runs the event loop so that a resize or a page turn made just before is laid out and painted
    // when the picture is taken.
    QTest::qWait(30);
    const QString dir = QStringLiteral(QL_BINARY_DIR "/pictures/") + variant();
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    QStringList found = problems(w);
    for (QString& p : found) p.prepend(name + QStringLiteral(": "));
    return found;
}

// Runs f on the modal dialog of type T once it is open.
template <class T>
void whenOpen(std::function<void(T&)> f) {
    QTimer::singleShot(0, [f] {
        T* dialog = nullptr;
        if (!QTest::qWaitFor([&] {
                return (dialog = qobject_cast<T*>(QApplication::activeModalWidget())) != nullptr;
            })) {
            return;
        }
        f(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

}  // namespace

// QtTest runs the private slots in the order of their declaration, with initTestCase() once at the
// start and init() before each test.
class WindowPicturesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The screen comes from the environment, so the log records what the platform really
        // provided for these pictures.
        qInfo("screen %dx%d, scale %.1f, variant %s",
              QGuiApplication::primaryScreen()->availableGeometry().width(),
              QGuiApplication::primaryScreen()->availableGeometry().height(),
              QGuiApplication::primaryScreen()->devicePixelRatio(), qPrintable(variant()));
    }
    // A main window going away takes its message handler along.
    void init() {
        // Messages are dropped and questions answered with no, so neither handler opens a box that
        // would wait for a user.
        setConfigMessageHandler([](QWidget*, const QString&) {});
        setConfigQuestionHandler([](QWidget*, const QString&) { return false; });
    }

    void mainWindowAndItsBoxes() {
        WindowFixture f("", kServers);
        QVERIFY(QFile::copy(QStringLiteral(QL_SOURCE_DIR "/resources/ql.hlp"),
                            f.programDir() + "/ql.hlp"));
        // Waits until the scan has ended and the Go button is enabled, so the first picture has
        // the loaded tree.
        QVERIFY(f.startLoaded());
        QStringList found = picture(f.window.get(), QStringLiteral("main-window"));
        // The tree and the panel get their room back as the window shrinks.
        f.window->resize(f.window->minimumSizeHint().expandedTo(f.window->minimumSize()));
        found << picture(f.window.get(), QStringLiteral("main-window-smallest"));

        // picture() opens the box with show() and not exec(), so the test goes on while it is
        // open.
        std::unique_ptr<QMessageBox> exit = f.window->exitQuestion();
        found << picture(exit.get(), QStringLiteral("exit-question"));
        exit->close();

        f.window->showHelpPanel(1500);
        found << picture(f.window->helpWindow(), QStringLiteral("help"));
        f.window->helpWindow()->close();

        writeLog("Unable to connect to news.example.com (connection refused)");
        f.window->showLog();
        found << picture(f.window->logWindow(), QStringLiteral("log-window"));
        f.window->logWindow()->close();
        // QVERIFY2 leaves the function when it fails. Checking once here, after the last window,
        // gets every picture saved and every complaint listed.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void notebookPages() {
        // Folders that exist, or the Output page refuses to be left and the
        // last picture would show it again.
        TestDir work;
        QVERIFY(QDir().mkpath(QString::fromStdString(work.file("output"))));
        QVERIFY(QDir().mkpath(QString::fromStdString(work.file("parts"))));
        Config c;
        c.OutputDir = work.file("output/");
        c.PartsDir = work.file("parts/");
        ConfigNotebook notebook(c, nullptr);
        QStringList found;
        // These must follow the notebook's page order, with one for each page, because the loop
        // below runs to pageCount() and uses the page number as the index.
        const char* names[] = {"priority",  "filtering",       "user-interface", "logging",
                               "multipart", "post-processing", "output",         "socks"};
        for (int i = 0; i < notebook.pageCount(); ++i) {
            // A page that refuses to be left would make the next picture show the wrong page under
            // the new name, so the turn itself is checked.
            QVERIFY(notebook.turnTo(i));
            found << picture(&notebook,
                             QStringLiteral("notebook-") + QString::fromLatin1(names[i]));
        }
        notebook.hide();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void dialogs() {
        TestDir work;
        QStringList found;
        ServerFields server{"news.example.com:119", "user", "secret"};
        {
            ServerDialog d(server, nullptr);
            found << picture(&d, QStringLiteral("server-dialog"));
        }
        GroupDialog::Buffers buffers;
        buffers.fields.text = "alt.binaries.pictures";
        {
            GroupDialog d(buffers, "news.example.com", nullptr);
            found << picture(&d, QStringLiteral("group-dialog"));
        }
        {
            // The dialog is given a host name and no path, and the list is a file of that name.
            // The working directory has to be changed before the dialog is made.
            QDir::setCurrent(QString::fromStdString(work.path()));
            // The 3 is the number of names appended below; change both together.
            std::string list = "Jan 05 2001/010105 123456\n3\n";
            for (const char* n : {"alt.binaries.pictures", "alt.binaries.sounds", "comp.lang.c"})
                list += std::string(n) + "\n";
            work.write("news.example.com", list);
            HostGroupsDialog d("news.example.com", "", "", nullptr);
            // Runs the event loop until the list is loaded, so that the picture shows it filled.
            QTRY_VERIFY(!d.loading());
            found << picture(&d, QStringLiteral("host-news-groups"));
        }
        {
            work.write("mimes",
                       "image/jpeg .JPG eog %1\nvideo/mpeg .MPEG mpv %1\n"
                       "Default * xdg-open %1\n");
            MimeTable table;
            table.load(work.file("mimes"));
            MimeTypesDialog d(table, nullptr);
            found << picture(&d, QStringLiteral("mime-types"));
        }
        {
            // A server that keeps the fetch at its list while the picture is taken.
            ScriptedNntpServer slow;
            // The list reply has no closing "." line, so for the client it is never complete. The
            // script then waits up to 20 seconds for the client to hang up.
            slow.send("200 ready\r\n")
                .expect("list\r\n")
                .send("215 list\r\nalt.binaries.pictures.landscapes 1 1 y\r\n")
                .expectClientClose(std::chrono::milliseconds(20000));
            FetchArguments args;
            args.server = slow.address();
            FetchStatusWindow w(args, work.file("list"));
            found << picture(&w, QStringLiteral("grpfetch"));
            // The fetch cannot finish by itself, so the window is ended by hand while the server
            // object still exists.
            w.done(QDialog::Rejected);
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

}  // namespace ql::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // On Unix QApplication takes the locale from the environment. This has to come after it, or a
    // locale with a decimal comma would change how the C functions read and print numbers.
    std::setlocale(LC_NUMERIC, "C");
    if (qEnvironmentVariable("QL_DARK_PALETTE") == QLatin1String("1")) {
        // Fusion paints from the palette, whereas a platform's own style may ignore some of its
        // colors.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 58));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
        dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
        // setColor() without a group sets the color for all groups, so the disabled colors must
        // come after the general ones or they would be overwritten.
        dark.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
        QApplication::setPalette(dark);
    }
    ql::test::WindowPicturesTest test;
    // The number of failed tests becomes the exit code, 0 when all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "WindowPicturesTest.moc"
