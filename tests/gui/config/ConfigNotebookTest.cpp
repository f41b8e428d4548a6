// The configuration notebook and its pages under the offscreen platform.

#include <QApplication>
#include <QCheckBox>
#include <QDial>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>

#include <sys/stat.h>
#include <clocale>
#include <cstdlib>

#include "common/ActivityLog.h"
#include "gui/config/ConfigNotebook.h"
#include "gui/config/NotebookPage.h"
#include "harvester/config/Config.h"
#include "tests/gui/config/ConfigTestSupport.h"
#include "tests/support/TestDir.h"

using ql::Config;
using ql::ConfigNotebook;
using ql::test::beeps;
using ql::test::messages;

namespace {

// The values are page indices in tab order, as notebook.page() and turnTo() take them and as
// pagesInTabOrderOnTheRememberedPage checks them against the tab texts. Inserting a page in the
// notebook means inserting it here at the same place, or every later index points one page too
// low.
enum Page { Priority, Filtering, UserInterface, Logging, Multipart, PostProcessing, Output, Socks };

// The search is confined to one page because control names repeat: "ctl1001" is a field on
// Logging, Multipart, Post Processing and Output alike. findChild matches type as well as name, so
// a control of another class also counts as missing. qFatal ends the whole run, which is why
// callers use the result without a null check.
template <class T>
T* control(ConfigNotebook& notebook, int page, const char* name) {
    T* widget = notebook.page(page)->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no control %s on page %d", name, page);
    return widget;
}

QLineEdit* field(ConfigNotebook& notebook, int page, const char* name) {
    return control<QLineEdit>(notebook, page, name);
}

// A configuration whose directories are usable, so that closing succeeds.
Config usableConfig(const ql::test::TestDir& dir) {
    Config c;
    // The trailing slash matters for comparisons: the pages complete a directory with one, so a
    // path stored without it would come back changed.
    c.OutputDir = dir.path() + "/";
    c.PartsDir = dir.path() + "/";
    c.LogFile = dir.file("activity.log");
    c.LoggingEnabled = 0;
    return c;
}

}  // namespace

class ConfigNotebookTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The environment is fixed before a notebook exists. With SOCKS_SERVER unset the Socks page
    // shows a known text, and with HOME set to dir_ the default paths become dir_/QLOutput/, which
    // defaultsOfTheOtherPages expects.
    void initTestCase() {
        ::unsetenv("SOCKS_SERVER");
        ::setenv("HOME", dir_.path().c_str(), 1);
        // The pages' default directory exists, so that a page left on its defaults passes.
        ::mkdir(dir_.file("QLOutput").c_str(), 0755);
        // From here on a refused page adds to messages() and beeps(); a real message box would
        // block the run.
        ql::test::catchMessagesAndBeeps();
    }
    // The remembered page outlives the notebook that set it. Without the reset, a slot would open
    // on the page where the previous one closed, and tests that count on starting at Priority
    // would fail.
    void init() {
        ql::test::clearMessagesAndBeeps();
        ConfigNotebook::setRememberedPage(0);
    }
    // Runs while dir_ still exists, so the process-wide log no longer names a file in it when the
    // fixture is destroyed.
    void cleanupTestCase() {
        ql::setLogEnabled(0);
        ql::setLogFile("");
    }

    void pagesInTabOrderOnTheRememberedPage() {
        Config c = usableConfig(dir_);
        {
            // The inner scope destroys this notebook before the second one is built, so the page
            // can only be carried over by the static value.
            ConfigNotebook notebook(c, nullptr);
            QCOMPARE(notebook.windowTitle(), QStringLiteral("Quarlen Configuration"));
            QStringList tabs;
            for (int i = 0; i < notebook.pageCount(); ++i) tabs << notebook.page(i)->tabText();
            QCOMPARE(tabs, (QStringList{"Priority", "Filtering", "User Interface", "Logging",
                                        "Multipart", "Post Processing", "Output", "Socks v5"}));
            QCOMPARE(notebook.currentIndex(), 0);
            notebook.show();
            QVERIFY(notebook.turnTo(UserInterface));
            QVERIFY(notebook.tryClose());
            QVERIFY(!notebook.isVisible());
            QCOMPARE(notebook.result(), int(QDialog::Accepted));
        }
        // The remembered value is the index plus one: User Interface has index 2, so 3 is stored.
        // That keeps 0 apart, the value init() sets, with which a notebook opens on page 0.
        QCOMPARE(ConfigNotebook::rememberedPage(), UserInterface + 1);
        ConfigNotebook again(c, nullptr);
        QCOMPARE(again.currentIndex(), int(UserInterface));
    }

    void escapeDoesNothingAndHelpIsPanel5000() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        std::vector<int> panels;
        // The hook stands in for the help viewer and notes each panel number asked for.
        notebook.setHelpHook([&](int panel) { panels.push_back(panel); });
        notebook.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notebook));
        // A plain QDialog rejects and hides on Escape, so the notebook must be swallowing the key.
        QTest::keyClick(&notebook, Qt::Key_Escape);
        QVERIFY(notebook.isVisible());
        QTest::keyClick(&notebook, Qt::Key_F1);
        notebook.findChild<QPushButton*>(QStringLiteral("ctl264"))->click();
        // One entry comes from F1 and one from the button; Escape must not have added a third.
        QCOMPARE(panels, (std::vector<int>{5000, 5000}));
        // Ctrl+Tab turns the page from the keyboard.
        QTest::keyClick(&notebook, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(notebook.currentIndex(), int(Filtering));
        notebook.close();
        QVERIFY(!notebook.isVisible());
    }

    // A full round trip: the constructor fills the controls from c, the checks in the middle see
    // them on screen, and tryClose() stores them back. The values differ from one another so that
    // two mixed-up fields show.
    void initialiseThenStoreGivesBackTheSettings() {
        Config c = usableConfig(dir_);
        c.PriorityClass = 2;
        c.PriorityValue = -7;
        // The spin box holds whole numbers, so the fraction is lost on the way through: 4096.4
        // comes back as 4096, which is why expected is adjusted below.
        c.BandwidthLimit = 4096.4;
        c.FilterFile = dir_.file("no-filters");
        c.FilterEnabled = 0;
        c.FastNameFilterEnabled = 1;
        c.UserInterface = {1, 1, 0, 12, 600};
        c.LogSpawn = 1;
        c.MaxPartAge = 9;
        c.MaxNumParts = 44;
        c.MaxPartLines = 1234;
        c.MultipartEnabled = 1;
        c.MultipartFullStop = 0;
        c.PostProcessCommand = "echo";
        c.PostProcessingEnabled = 1;
        c.MaxDownloadSize = 77;
        // The copy is taken before the notebook exists, because tryClose() writes into c itself.
        Config expected = c;
        expected.BandwidthLimit = 4096;
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QCOMPARE(control<QGroupBox>(notebook, Priority, "ctl104")->title(),
                 QStringLiteral("Relative Priority (-7)"));
        QCOMPARE(control<QSpinBox>(notebook, Priority, "ctl105")->value(), 4096);
        QVERIFY(control<QRadioButton>(notebook, Priority, "ctl102")->isChecked());
        QCOMPARE(field(notebook, UserInterface, "ctl5003")->text(), QStringLiteral("600"));
        // ctl1006 is the button that stands for MultipartFullStop 0; the page's defaults choose
        // its neighbour ctl1007 instead.
        QVERIFY(control<QRadioButton>(notebook, Multipart, "ctl1006")->isChecked());
        QCOMPARE(field(notebook, Socks, "ctl7701")->text(),
                 QStringLiteral("Environment variable SOCKS_SERVER is not set"));
        QVERIFY(notebook.tryClose());
        QCOMPARE(c.PriorityClass, expected.PriorityClass);
        QCOMPARE(c.PriorityValue, expected.PriorityValue);
        QCOMPARE(c.BandwidthLimit, expected.BandwidthLimit);
        QCOMPARE(c.FilterFile, expected.FilterFile);
        QCOMPARE(c.FastNameFilterEnabled, 1);
        QCOMPARE(c.UserInterface, expected.UserInterface);
        QCOMPARE(c.LogFile, expected.LogFile);
        QCOMPARE(c.LogSpawn, 1);
        QCOMPARE(c.MaxPartAge, 9);
        QCOMPARE(c.MaxNumParts, 44);
        QCOMPARE(c.MaxPartLines, 1234);
        QCOMPARE(c.MultipartFullStop, 0);
        QCOMPARE(c.PostProcessCommand, expected.PostProcessCommand);
        QCOMPARE(c.MaxDownloadSize, 77);
    }

    void changesReachTheConfigOnlyWhenTheNotebookCloses() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        // The blanks around the command are there to be trimmed: "run me" is what gets stored.
        field(notebook, PostProcessing, "ctl1001")->setText(QStringLiteral("  run me  "));
        control<QCheckBox>(notebook, PostProcessing, "ctl1002")->setChecked(true);
        // The dial cannot show negative numbers as they are; its position is the priority plus 31.
        // Position 35 is therefore priority 4, and priority 0 sits at 31.
        control<QDial>(notebook, Priority, "ctl103")->setValue(35);
        QCOMPARE(control<QGroupBox>(notebook, Priority, "ctl104")->title(),
                 QStringLiteral("Relative Priority (4)"));
        // This leaves Priority, whose page passes, and still nothing may reach c: the two checks
        // that follow must see the old values.
        QVERIFY(notebook.turnTo(PostProcessing));
        QCOMPARE(c.PostProcessCommand, std::string());
        QCOMPARE(c.PriorityValue, 0);
        // Closing stores the pages left earlier as well as the current one, hence the dial's 4 in
        // c.PriorityValue.
        QVERIFY(notebook.tryClose());
        QCOMPARE(c.PostProcessCommand, std::string("run me"));
        QCOMPARE(c.PostProcessingEnabled, 1);
        QCOMPARE(c.PriorityValue, 4);
    }

    void closingOnOutputWithAnEmptyPathIsRefused() {
        Config c = usableConfig(dir_);
        c.OutputDir.clear();
        {
            ConfigNotebook notebook(c, nullptr);
            notebook.show();
            QVERIFY(notebook.turnTo(Output));
            QVERIFY(!notebook.tryClose());
            QVERIFY(notebook.isVisible());
            QCOMPARE(
                messages(),
                QStringList{QStringLiteral("Output path is not a valid directory.\nPath was:  ")});
            QCOMPARE(beeps(), std::vector<int>{1440});
            // Nor can the page be left; while its message is up, the tab is still its own.
            QTabBar* tabs = notebook.findChild<QTabBar*>();
            int tabDuringMessage = -1;
            ql::ConfigMessageHandler caught =
                ql::setConfigMessageHandler([&](QWidget*, const QString& text) {
                    tabDuringMessage = tabs->currentIndex();
                    messages() << text;
                });
            QVERIFY(!notebook.turnTo(Priority));
            ql::setConfigMessageHandler(caught);
            QCOMPARE(tabDuringMessage, int(Output));
            QCOMPARE(notebook.currentIndex(), int(Output));
            QCOMPARE(notebook.findChild<QTabBar*>()->currentIndex(), int(Output));
            QCOMPARE(beeps().size(), size_t(2));
            // A good path passes and is shown completed.
            field(notebook, Output, "ctl1001")->setText(QString::fromStdString(" " + dir_.path()));
            QVERIFY(notebook.tryClose());
            QCOMPARE(c.OutputDir, dir_.path() + "/");
        }
        // Closed on another page, the empty path is not tested at all.
        clearMessages();
        c.OutputDir.clear();
        ConfigNotebook::setRememberedPage(0);
        ConfigNotebook notebook(c, nullptr);
        QVERIFY(notebook.turnTo(Priority));
        QVERIFY(notebook.tryClose());
        QVERIFY(messages().isEmpty());
        QVERIFY(beeps().empty());
    }

    void bandwidthArrowsStepByAQuarter() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QSpinBox* spin = control<QSpinBox>(notebook, Priority, "ctl105");
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(spin->value(), 512);
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(spin->value(), 640);
        QTest::keyClick(spin, Qt::Key_Down);
        QCOMPARE(spin->value(), 0);
        spin->setValue(2000000000);
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(spin->value(), 2000000000);
        QTest::keyClick(spin, Qt::Key_Down);
        QCOMPARE(spin->value(), 1500000000);
        // A limit of today's lines, typed in full.
        spin->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(spin, QStringLiteral("300000000"));
        spin->interpretText();
        QCOMPARE(spin->value(), 300000000);
        // The priority dial steps by four from the keyboard.
        QDial* dial = control<QDial>(notebook, Priority, "ctl103");
        dial->setFocus();
        QTest::keyClick(dial, Qt::Key_Up);
        QCOMPARE(dial->value(), 35);
    }

    void filteringDefaultThenCloseWritesTheFilterFile() {
        ql::test::TestDir work;
        // The default filter file is the relative name "filters", so the working directory decides
        // where it lands. Being declared after work, this object is destroyed first and the
        // process has left the directory before work goes.
        ql::test::WorkingDirectory here(work.path());
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QVERIFY(notebook.turnTo(Filtering));
        // The Default button belongs to the notebook and not to a page; it acts on whichever page
        // is current, so turnTo() has to come first.
        notebook.findChild<QPushButton*>(QStringLiteral("ctl263"))->click();
        QListWidget* list = control<QListWidget>(notebook, Filtering, "ctl4469");
        QCOMPARE(list->count(), 3);
        // The default phrases keep their own order, unlike phrases read from a file, which are
        // sorted.
        QCOMPARE(list->item(0)->text(), QStringLiteral("thumbnail"));
        QVERIFY(notebook.tryClose());
        // The file holds one phrase per line and ends with an empty line.
        QCOMPARE(work.read("filters"), std::string("thumbnail\nMAKE MONEY\n$$$\n\n"));
        QCOMPARE(c.FilterFile, std::string("filters"));
        QCOMPARE(c.FilterEnabled, 1);
        QCOMPARE(c.FastNameFilterEnabled, 0);
    }

    void theFilterListFollowsTheFileName() {
        ql::test::TestDir work;
        // The lines cover the reading rules: blanks around a phrase are trimmed, the one-character
        // line "x" is dropped, and the rest is sorted, with the quotation mark ahead of the
        // letters.
        work.write("mine", "zz top\n  \"from spam  \nx\nalpha\n");
        Config c = usableConfig(dir_);
        c.FilterEnabled = 1;
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QVERIFY(notebook.turnTo(Filtering));
        QLineEdit* file = field(notebook, Filtering, "ctl4465");
        QListWidget* list = control<QListWidget>(notebook, Filtering, "ctl4469");
        file->clear();
        // The list follows the field while it is being typed in, with no button to press, and
        // loads once the name is that of an existing file.
        QTest::keyClicks(file, QString::fromStdString(work.file("mine")));
        auto shown = [&] {
            QStringList all;
            for (int i = 0; i < list->count(); ++i) all << list->item(i)->text();
            return all;
        };
        QCOMPARE(shown(), (QStringList{"\"from spam", "alpha", "zz top"}));
        QTest::keyClicks(file, QStringLiteral(".gone"));  // no such file: the list stays
        QCOMPARE(list->count(), 3);
        // Puts the existing name back, since leaving the page later saves to the file named here.
        file->setText(QString::fromStdString(work.file("mine")));

        QLineEdit* line = field(notebook, Filtering, "ctl4466");
        line->setText(QStringLiteral("  beta "));
        notebook.page(Filtering)->findChild<QPushButton*>(QStringLiteral("ctl4467"))->click();
        // The added phrase is trimmed and goes to its sorted place, between "alpha" and "zz top".
        QCOMPARE(shown(), (QStringList{"\"from spam", "alpha", "beta", "zz top"}));
        list->item(3)->setSelected(true);
        QCOMPARE(line->text(), QStringLiteral("zz top"));
        // The list allows several selected items: "zz top" is still selected from before, so the
        // one click on ctl4468 removes both it and the first phrase.
        list->item(0)->setSelected(true);
        notebook.page(Filtering)->findChild<QPushButton*>(QStringLiteral("ctl4468"))->click();
        QCOMPARE(shown(), (QStringList{"alpha", "beta"}));
        // Leaving the page writes the file at once.
        QVERIFY(notebook.turnTo(Priority));
        // The file is rewritten from the list, so the "x" skipped when reading is gone from disk
        // too. The Config, by contrast, waits for the notebook to close.
        QCOMPARE(work.read("mine"), std::string("alpha\nbeta\n\n"));
    }

    // Goes through the pages with the one Default button, turning to each page before the click.
    // Values are changed beforehand where a reset would otherwise show no difference.
    void defaultsOfTheOtherPages() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QPushButton* byDefault = notebook.findChild<QPushButton*>(QStringLiteral("ctl263"));
        const QString home = QString::fromStdString(dir_.path() + "/QLOutput/");

        QVERIFY(notebook.turnTo(Multipart));
        QCOMPARE(field(notebook, Multipart, "ctl1003")->text(), QStringLiteral("30"));
        byDefault->click();
        QCOMPARE(field(notebook, Multipart, "ctl1003")->text(), QStringLiteral("100"));
        QCOMPARE(field(notebook, Multipart, "ctl1002")->text(), QStringLiteral("3"));
        QCOMPARE(field(notebook, Multipart, "ctl1008")->text(), QStringLiteral("40000"));
        QCOMPARE(field(notebook, Multipart, "ctl1001")->text(), home);
        QVERIFY(control<QCheckBox>(notebook, Multipart, "ctl1004")->isChecked());
        QVERIFY(control<QRadioButton>(notebook, Multipart, "ctl1007")->isChecked());
        control<QCheckBox>(notebook, Multipart, "ctl1004")->setChecked(false);

        QVERIFY(notebook.turnTo(UserInterface));
        byDefault->click();
        QVERIFY(control<QRadioButton>(notebook, UserInterface, "ctl5004")->isChecked());
        QVERIFY(control<QCheckBox>(notebook, UserInterface, "ctl5005")->isChecked());
        QCOMPARE(field(notebook, UserInterface, "ctl5003")->text(), QStringLiteral("0"));

        QVERIFY(notebook.turnTo(Priority));
        // Position 50 is priority 19, so the return to 0 below can only come from the button.
        control<QDial>(notebook, Priority, "ctl103")->setValue(50);
        byDefault->click();
        QCOMPARE(control<QGroupBox>(notebook, Priority, "ctl104")->title(),
                 QStringLiteral("Relative Priority (0)"));

        QVERIFY(notebook.turnTo(Logging));
        byDefault->click();
        QCOMPARE(field(notebook, Logging, "ctl1001")->text(), home + QStringLiteral("Logfile.txt"));
        control<QCheckBox>(notebook, Logging, "ctl1002")->setChecked(false);

        QVERIFY(notebook.turnTo(PostProcessing));
        field(notebook, PostProcessing, "ctl1001")->setText(QStringLiteral("keep"));
        control<QCheckBox>(notebook, PostProcessing, "ctl1002")->setChecked(true);
        byDefault->click();
        // Default on this page clears the tick but keeps the command the user typed.
        QCOMPARE(field(notebook, PostProcessing, "ctl1001")->text(), QStringLiteral("keep"));
        QVERIFY(!control<QCheckBox>(notebook, PostProcessing, "ctl1002")->isChecked());

        QVERIFY(notebook.turnTo(Output));
        byDefault->click();
        QCOMPARE(field(notebook, Output, "ctl1001")->text(), home);
        QVERIFY(notebook.turnTo(Socks));
        byDefault->click();  // nothing to reset
        QVERIFY(notebook.tryClose());
        QCOMPARE(c.MaxNumParts, 100);
    }

    void digitsOnlyFields() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        struct Case {
            int page;
            const char* name;
            const char* typed;
            const char* kept;
        };
        const Case cases[] = {
            {UserInterface, "ctl5002", "1a2b", "12"}, {UserInterface, "ctl5003", "x99999", "9999"},
            {Multipart, "ctl1002", "-7d", "7"},       {Multipart, "ctl1003", "12 3", "123"},
            {Multipart, "ctl1008", "40k", "40"},      {Output, "ctl1002", "1.5GB", "15"},
        };
        for (const Case& t : cases) {
            QLineEdit* f = field(notebook, t.page, t.name);
            f->clear();
            QTest::keyClicks(f, QString::fromLatin1(t.typed));
            QCOMPARE(f->text(), QString::fromLatin1(t.kept));
        }
    }

    void refusedLoggingAndMultipartPages() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QVERIFY(notebook.turnTo(Logging));
        field(notebook, Logging, "ctl1001")->setText(QString::fromStdString(dir_.path()));
        control<QCheckBox>(notebook, Logging, "ctl1002")->setChecked(true);
        QVERIFY(!notebook.turnTo(Multipart));
        QCOMPARE(messages(), QStringList{QStringLiteral("Can not append to requested log file ")});
        field(notebook, Logging, "ctl1001")->setText(QString::fromStdString(dir_.file("ok.log")));
        QVERIFY(notebook.turnTo(Multipart));

        clearMessages();
        control<QCheckBox>(notebook, Multipart, "ctl1004")->setChecked(true);
        field(notebook, Multipart, "ctl1001")->setText(QString::fromStdString(dir_.file("none")));
        QVERIFY(!notebook.tryClose());
        QCOMPARE(ql::test::questions().size(), 1);  // the folder was offered, and declined
        QCOMPARE(messages(), QStringList{QStringLiteral("Part path is not a valid directory")});
        QCOMPARE(field(notebook, Multipart, "ctl1001")->text(),
                 QString::fromStdString(dir_.file("none") + "/"));
        control<QCheckBox>(notebook, Multipart, "ctl1004")->setChecked(false);
        QVERIFY(notebook.tryClose());
        QCOMPARE(c.LogFile, dir_.file("ok.log"));
        QCOMPARE(c.PartsDir, dir_.file("none") + "/");
        ql::setLogEnabled(0);
    }

    // "~" is the home folder; a missing folder is offered, and made when the
    // user agrees; every path field has a Browse button.
    void outputFolderHomeCreateAndBrowse() {
        Config c = usableConfig(dir_);
        ConfigNotebook notebook(c, nullptr);
        notebook.show();
        QVERIFY(notebook.turnTo(Output));
        QLineEdit* path = field(notebook, Output, "ctl1001");
        path->setText(QStringLiteral("~/made/out"));
        ql::test::questionAnswer() = true;
        QVERIFY(notebook.turnTo(Priority));
        const QString made = QString::fromStdString(dir_.file("made/out/"));
        QCOMPARE(
            ql::test::questions(),
            QStringList{QStringLiteral("The folder \"%1\" does not exist.\nCreate it?").arg(made)});
        QVERIFY(QFileInfo(made).isDir());
        QCOMPARE(path->text(), made);
        QVERIFY(messages().isEmpty());

        // The default, under a home whose "QLOutput" is not made yet.
        const std::string home = dir_.file("newhome");
        ::setenv("HOME", home.c_str(), 1);
        QVERIFY(notebook.turnTo(Output));
        notebook.currentPage()->setDefaults();
        QVERIFY(notebook.turnTo(Priority));
        QVERIFY(QFileInfo(QString::fromStdString(home + "/QLOutput")).isDir());
        ::setenv("HOME", dir_.path().c_str(), 1);
        QVERIFY(messages().isEmpty());

        int asked = 0;
        ql::NotebookPage::setBrowseDialog(
            [&](QWidget*, ql::NotebookPage::Browse kind, const QString&, const QString&) {
                ++asked;
                return kind == ql::NotebookPage::Browse::folder ? QStringLiteral("/chosen/dir")
                                                                : QStringLiteral("/chosen/file");
            });
        const struct {
            int page;
            const char* field;
            const char* shown;
        } browsed[] = {{Filtering, "ctl4465", "/chosen/file"},
                       {Logging, "ctl1001", "/chosen/file"},
                       {Multipart, "ctl1001", "/chosen/dir/"},
                       {Output, "ctl1001", "/chosen/dir/"}};
        for (const auto& b : browsed) {
            auto* button =
                control<QPushButton>(notebook, b.page, (std::string(b.field) + "Browse").c_str());
            button->click();
            QCOMPARE(field(notebook, b.page, b.field)->text(), QString::fromLatin1(b.shown));
        }
        ql::NotebookPage::setBrowseDialog({});
        QCOMPARE(asked, 4);
        field(notebook, Output, "ctl1001")->setText(QString::fromStdString(dir_.path()));
        field(notebook, Logging, "ctl1001")->setText(QString::fromStdString(dir_.file("x.log")));
        control<QCheckBox>(notebook, Multipart, "ctl1004")->setChecked(false);
        QVERIFY(notebook.tryClose());
    }

    void picturesOfEveryPage() {
        Config c = usableConfig(dir_);
        c.FilterFile = "filters";
        ConfigNotebook notebook(c, nullptr);
        notebook.findChild<QPushButton*>(QStringLiteral("ctl263"));
        // The file names run parallel to Page, one for each index.
        const char* names[] = {"priority",  "filtering",       "user-interface", "logging",
                               "multipart", "post-processing", "output",         "socks"};
        for (int i = 0; i < notebook.pageCount(); ++i) {
            QVERIFY(notebook.turnTo(i));
            // These two pages are filled with their defaults so that the pictures show them with
            // content.
            if (i == Filtering || i == Multipart) notebook.currentPage()->setDefaults();
            QVERIFY(ql::test::savePicture(
                &notebook, QStringLiteral("notebook-") + QString::fromLatin1(names[i])));
        }
        control<QCheckBox>(notebook, Multipart, "ctl1004")->setChecked(false);
        QVERIFY(notebook.tryClose());
    }

  private:
    static void clearMessages() { ql::test::clearMessagesAndBeeps(); }
    // One directory serves all slots, so files made in one are still there in the next; tests that
    // need an empty directory create their own TestDir.
    ql::test::TestDir dir_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // On Unix QApplication takes over the user's locale when it is constructed, so the call has to
    // come after it. Otherwise a decimal comma could get into numbers handled by the C library.
    std::setlocale(LC_NUMERIC, "C");
    ConfigNotebookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ConfigNotebookTest.moc"
