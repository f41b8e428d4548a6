// The MIME Types dialog under Qt Test, on a table read from a file.
#include <QDialogButtonBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <string>

#include "gui/launch/MimeTypesDialog.h"
#include "harvester/launch/MimeTable.h"
#include "harvester/tree/TreeNode.h"
#include "tests/support/TestDir.h"

namespace ql {

// The tests drive the dialog through its widgets, found by object name, and check two things
// apart: the table in memory, which takes an edit at once, and the file, which gets it on Ok. Rows
// of the list and indexes of the table are the same numbers, 0 to 4 for kLines.
class MimeTypesDialogTest : public QObject {
    Q_OBJECT

  private:
    // The tests rely on this order: .MPEG is row 1, .MPE row 2 and Default the last, row 4. The
    // mixed case of the extensions matters too, as the list shows them in upper case.
    const std::string kLines =
        "image/jpeg .jpg eog %1\n"
        "video/mpeg .MPEG mpv %1\n"
        "video/mpeg .MPE mpv-old %1\n"
        "audio/basic .au play %1\n"
        "Default * xdg-open %1\n";

    // Loads the lines and saves them once before taking the copy, so that a later comparison with
    // saved shows a changed entry and not a mere difference in layout from the lines passed in.
    struct Fixture {
        test::TestDir dir;
        MimeTable table;
        std::string saved;  // the file as the table wrote it, before any edit
        explicit Fixture(const std::string& lines) {
            dir.write("mimes", lines);
            table.load(dir.file("mimes"));
            table.save();
            saved = dir.read("mimes");
        }
    };

    // findChild() gives null for an unknown object name, so the names used in these helpers must
    // match the ones the dialog sets.
    static QListWidget* list(MimeTypesDialog& d) {
        return d.findChild<QListWidget*>(QStringLiteral("ctl3001"));
    }
    static QString label(MimeTypesDialog& d, const char* name) {
        return d.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    static QLineEdit* command(MimeTypesDialog& d) {
        return d.findChild<QLineEdit*>(QStringLiteral("ctl3004"));
    }
    // Takes the object name of the button: ctl1 is Ok, ctl2 is Cancel.
    static void click(MimeTypesDialog& d, const char* button) {
        QTest::mouseClick(d.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. The row must exist.
    static void clickItem(MimeTypesDialog& d, int row) {
        QListWidget* l = list(d);
        QRect r = l->visualItemRect(l->item(row));
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, r.center());
    }

  private slots:
    void opensWithTheLastEntryShownButNoneCurrent() {
        Fixture f(kLines);
        MimeTypesDialog d(f.table);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QListWidget* l = list(d);
        QCOMPARE(l->count(), 5);
        const char* texts[] = {"image/jpeg: .JPG", "video/mpeg: .MPEG", "video/mpeg: .MPE",
                               "audio/basic: .AU", "Default: *"};
        // One icon per row; both video rows share 11007.
        const int icons[] = {11000, 11007, 11007, 11012, kIconOtherFile};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(l->item(i)->text(), QString::fromLatin1(texts[i]));
            QCOMPARE(l->item(i)->data(MimeTypesDialog::kIconIdRole).toInt(), icons[i]);
            QVERIFY(!l->item(i)->icon().isNull());
        }
        // The list has a current row, but the dialog has no current entry yet, as the check of
        // currentEntry() below shows. Clicking an item sets the entry.
        QCOMPARE(l->currentRow(), 4);
        QCOMPARE(label(d, "ctl3002"), QStringLiteral("Default"));
        QCOMPARE(label(d, "ctl3003"), QStringLiteral("*"));
        QCOMPARE(command(d)->text(), QStringLiteral("xdg-open %1"));
        QVERIFY(!d.currentEntry().has_value());

        QString png = QStringLiteral(QL_BINARY_DIR "/tests/gui/launch/MimeTypesDialog.png");
        QVERIFY(d.grab().save(png));
    }

    void editingBeforeChoosingChangesNothing() {
        Fixture f(kLines);
        MimeTypesDialog d(f.table);
        d.show();
        command(d)->setFocus();
        QTest::keyClicks(command(d), " --new-window");
        // The field shows the text of row 4, but with no current entry the typing has nowhere to
        // go.
        QCOMPARE(f.table.command(4), std::string("xdg-open %1"));
        click(d, "ctl1");
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(f.dir.read("mimes"), f.saved);
    }

    void choosingAnItemMakesItsEntryCurrentAndOkSavesTheEdit() {
        Fixture f(kLines);
        MimeTypesDialog d(f.table);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The standard buttons, as in the other dialogs.
        auto* buttons = d.findChild<QDialogButtonBox*>();
        QCOMPARE(buttons->standardButton(d.findChild<QPushButton*>(QStringLiteral("ctl1"))),
                 QDialogButtonBox::Ok);
        QCOMPARE(buttons->standardButton(d.findChild<QPushButton*>(QStringLiteral("ctl2"))),
                 QDialogButtonBox::Cancel);
        // .MPE is contained in the .MPEG before it: the edit still goes to the .MPE entry.
        clickItem(d, 2);
        // The entry follows from the row clicked; a search for ".MPE" as part of a text would stop
        // at row 1.
        QCOMPARE(d.currentEntry(), std::optional<size_t>(2));
        QCOMPARE(label(d, "ctl3003"), QStringLiteral(".MPE"));
        QCOMPARE(command(d)->text(), QStringLiteral("mpv-old %1"));
        // Filling the field is no edit.
        QCOMPARE(f.table.command(2), std::string("mpv-old %1"));
        // With everything selected, the typed text replaces the old command instead of being added
        // to it.
        command(d)->selectAll();
        QTest::keyClicks(command(d), "  mpv --fs %1 ");
        // Stored as typed, trimmed.
        QCOMPARE(f.table.command(2), std::string("mpv --fs %1"));
        QCOMPARE(f.table.command(1), std::string("mpv %1"));
        click(d, "ctl1");
        // A second table reads the file afresh, so this checks what Ok wrote and not what the
        // first table holds in memory.
        MimeTable again;
        again.load(f.dir.file("mimes"));
        QCOMPARE(again.command(2), std::string("mpv --fs %1"));
        QCOMPARE(again.command(1), std::string("mpv %1"));
    }

    // Row 4 is already the list's current row on opening, so clicking it changes no row and Qt
    // emits no currentRowChanged. The click itself must set the entry.
    void clickingTheSelectedLastItemMakesItCurrent() {
        Fixture f(kLines);
        MimeTypesDialog d(f.table);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        clickItem(d, 4);
        QCOMPARE(d.currentEntry(), std::optional<size_t>(4));
        // Text set by the program counts as an edit too, just like typed text, once an entry is
        // current.
        command(d)->setText(QStringLiteral("x-www-browser %1"));
        QCOMPARE(f.table.command(4), std::string("x-www-browser %1"));
    }

    // Two rows are edited, so the dialog must restore more than the entry it shows last: row 0 has
    // to come back while row 3 is the current one.
    void cancelAndCloseDiscardEveryEdit() {
        for (const char* how : {"cancel", "escape", "close"}) {
            Fixture f(kLines);
            MimeTypesDialog d(f.table);
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            clickItem(d, 0);
            command(d)->setText(QStringLiteral("gimp %1"));
            clickItem(d, 3);
            command(d)->setText(QStringLiteral("aplay %1"));
            // The edit is in the table before Ok or Cancel, so discarding means putting the old
            // commands back.
            QCOMPARE(f.table.command(0), std::string("gimp %1"));
            if (std::string(how) == "cancel") {
                click(d, "ctl2");
            } else if (std::string(how) == "escape") {
                QTest::keyClick(&d, Qt::Key_Escape);
            } else {
                d.close();
            }
            // Logs which way out was taken, so that a failing check below can be told apart from
            // the other two rounds.
            qInfo("%s", how);
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE(f.table.command(0), std::string("eog %1"));
            QCOMPARE(f.table.command(3), std::string("play %1"));
            QCOMPARE(f.dir.read("mimes"), f.saved);
        }
    }

    void fieldsHoldAtMost128Characters() {
        // 7 + 200 + 3 = 210 characters. Cut to 128, the field keeps "viewer " and 121 letters, and
        // the final %1 is lost.
        std::string longCommand = "viewer " + std::string(200, 'a') + " %1";
        Fixture f("image/gif .gif " + longCommand + "\nimage/png .png v %1\n");
        MimeTypesDialog d(f.table);
        QCOMPARE(command(d)->text(), QStringLiteral("v %1"));  // the last entry
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        clickItem(d, 0);
        QCOMPARE(command(d)->text(), QString::fromStdString(longCommand.substr(0, 128)));
        command(d)->setText(QString(300, QLatin1Char('b')));
        // The limit holds for setText() as well: of 300 letters 128 reach the table.
        QCOMPARE(f.table.command(0)->size(), size_t(128));
    }

    // Ok on a table that cannot be written (installed for all users) keeps
    // the edit in the user's own copy, which the table reads from then on.
    void anUnwritableTableIsSavedAsTheUsersCopy() {
        test::TestDir dir;
        // Kept to be put back at the end, since the environment is shared by the tests that follow
        // in this process.
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
        QDir().mkpath(QString::fromStdString(dir.file("share")));
        dir.write("share/mimes", kLines);
        MimeTable table;
        // Loaded while the folder is still in place; the table keeps this path after the folder is
        // renamed.
        table.load(dir.file("share/mimes"));
        // Not even root writes it now: its folder is a plain file.
        QVERIFY(QDir().rename(QString::fromStdString(dir.file("share")),
                              QString::fromStdString(dir.file("moved"))));
        dir.write("share", "");
        QStringList told;
        // Builds a new dialog on the same table for each call, edits row 0 and accepts without a
        // button click. Messages go to told instead of a box.
        const auto editFirst = [&table, &told](const QString& text) {
            MimeTypesDialog d(table);
            d.tell = [&told](const QString& message) { told << message; };
            clickItem(d, 0);
            command(d)->setText(text);
            d.accept();
        };
        editFirst(QStringLiteral("gwenview %1"));
        QVERIFY(told.isEmpty());
        QCOMPARE(MimeTypesDialog::userTablePath(),
                 QString::fromStdString(dir.file("config/quarlen/mimes")));
        // The table has moved to the user's copy, so the next save starts from this path.
        QCOMPARE(table.path(), dir.file("config/quarlen/mimes"));
        QVERIFY(dir.read("config/quarlen/mimes").find("gwenview %1") != std::string::npos);
        // The original file, now under moved, must not have received the edit.
        QVERIFY(dir.read("moved/mimes").find("gwenview") == std::string::npos);
        // Neither can be written: the user is told, the table keeps the edit.
        QVERIFY(QDir().rename(QString::fromStdString(dir.file("config")),
                              QString::fromStdString(dir.file("config.old"))));
        dir.write("config", "");
        editFirst(QStringLiteral("feh %1"));
        // The first save added nothing to told, so this one message comes from the second.
        QCOMPARE(told.size(), 1);
        QVERIFY(told[0].startsWith("The MIME types could not be saved"));
        QCOMPARE(*table.command(0), std::string("feh %1"));
        // qgetenv() gives an empty array for a variable that is not set, so in that case it is
        // removed rather than set to an empty value.
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    void anEmptyTableShowsNothing() {
        test::TestDir dir;
        MimeTable table;
        // The directory is new and has no such file, so the table stays empty.
        table.load(dir.file("mimes"));
        MimeTypesDialog d(table);
        QCOMPARE(list(d)->count(), 0);
        QVERIFY(label(d, "ctl3002").isEmpty());
        QVERIFY(command(d)->text().isEmpty());
        command(d)->setText(QStringLiteral("x %1"));
        d.accept();
        // Neither the text set without an entry nor accept() may add an entry.
        QCOMPARE(table.size(), size_t(0));
    }

    void f1AsksForPanel6000AndIconsComeFromTheProvider() {
        Fixture f(kLines);
        int asked = 0;
        std::vector<int> ids;
        MimeTypesDialog d(f.table, nullptr, [&ids](int id) {
            ids.push_back(id);
            return QIcon();
        });
        // Checked right after construction: the provider is asked once per row, in row order, and
        // again for 11007 although the row before had it.
        QCOMPARE(ids, (std::vector<int>{11000, 11007, 11007, 11012, kIconOtherFile}));
        d.help = [&asked](int panel) { asked = panel; };
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Key focus needs an active window, so the dialog is activated before the field takes the
        // focus.
        QApplication::setActiveWindow(&d);
        command(d)->setFocus();
        // The key goes to the command field, not to the dialog, so F1 must work while the user is
        // typing there.
        QTest::keyClick(command(d), Qt::Key_F1);
        QCOMPARE(asked, 6000);
    }
};

}  // namespace ql

QTEST_MAIN(ql::MimeTypesDialogTest)
#include "MimeTypesDialogTest.moc"
