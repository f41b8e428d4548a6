// The server dialog, the group dialog and "Host News Groups" under the
// offscreen platform; "Refresh" against the real INN of the tests.

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <functional>

#include "gui/config/GroupDialog.h"
#include "gui/config/GroupNamesModel.h"
#include "gui/config/HostGroupsDialog.h"
#include "gui/config/ServerDialog.h"
#include "harvester/config/Config.h"
#include "harvester/config/ConfigFile.h"
#include "harvester/tree/ServerTree.h"
#include "newsgroup/GroupListFile.h"
#include "platform/Resolver.h"
#include "platform/ServerLookup.h"
#include "tests/gui/config/ConfigTestSupport.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

using ql::GroupDialog;
using ql::HostGroupsDialog;
using ql::NodePtr;
using ql::ServerDialog;
using ql::ServerTree;
using ql::test::beeps;
using ql::test::messages;

namespace {

// Runs f on the modal dialog of type T once it is open (before exec blocks).
template <class T>
void whenOpen(std::function<void(T&)> f) {
    // The zero timer fires inside the event loop that exec runs, so this must be called before the
    // call that opens the dialog. The timer keeps its own copy of f, but what f captures by
    // reference has to live until exec returns.
    QTimer::singleShot(0, [f] {
        T* dialog = nullptr;
        // Retried, since the timer may fire before the dialog is the active modal widget. With a
        // dialog open on top of another, this finds the inner one.
        QTRY_VERIFY((dialog = qobject_cast<T*>(QApplication::activeModalWidget())) != nullptr);
        // A failed check inside f is recorded but leaves f alone; the test function itself goes on
        // after exec.
        f(*dialog);
        // A failed check returned early from f: end the dialog, or exec never returns.
        if (dialog->isVisible()) dialog->reject();
    });
}

// Builds a group-list file: the date line, the count, then one name per line. For {"alt.a",
// "alt.b"} the text is "Jan 05 2001/010105 123456\n2\nalt.a\nalt.b\n". The part before the slash
// is what the dialog shows; the part after it is what the fetcher sends to the server.
std::string listText(const std::vector<std::string>& names,
                     const char* date = "Jan 05 2001/010105 123456") {
    std::string text = std::string(date) + "\n" + std::to_string(names.size()) + "\n";
    for (const std::string& n : names) text += n + "\n";
    return text;
}

// Row i holds the number 1000 + i, so the name in row 1 is "alt.group.1001".
std::vector<std::string> numberedNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("alt.group." + std::to_string(1000 + i));
    return names;
}

// The command lines of the processes that run in dir (those this test
// started; other tests of the run may pass logins on their command lines).
std::string commandLinesIn(const std::string& where) {
    std::string all;
    // The cwd links under /proc hold resolved paths, so a directory reached through a symbolic
    // link would never compare equal without this.
    char* real = ::realpath(where.c_str(), nullptr);
    const std::string dir = real != nullptr ? real : where;
    std::free(real);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return all;
    while (dirent* entry = ::readdir(proc)) {
        // Entries that begin with a digit are processes; the rest of /proc is passed over.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        char cwd[4096];
        // readlink writes no NUL at the end, so the text is built from the returned length. A
        // process that has ended or may not be inspected gives no length and is skipped.
        const ssize_t n = ::readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0 || std::string(cwd, static_cast<size_t>(n)) != dir) continue;
        std::string line = ql::test::readFile(base + "/cmdline");
        for (char& c : line) {
            // The arguments in cmdline are separated by NULs. As blanks they let a caller search
            // for "grpfetch " followed by the server.
            if (c == '\0') c = ' ';
        }
        all += line + "\n";
    }
    ::closedir(proc);
    return all;
}

}  // namespace

// Qt Test runs each private slot as one test, apart from initTestCase, which runs once at the
// start, and init, which runs before each test. The tests share the record of messages and beeps,
// so counts in it hold for one test alone. Most open a dialog modally and drive it through
// whenOpen; others show it or call its methods directly and let the QTRY checks run the event
// loop.
class ConfigDialogsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The variable is removed for this process and for the programs it starts, which inherit its
    // environment. From here on messages and beeps are recorded, where messages() and beeps() read
    // them.
    void initTestCase() {
        ::unsetenv("SOCKS_SERVER");
        ql::test::catchMessagesAndBeeps();
    }
    void init() { ql::test::clearMessagesAndBeeps(); }

    // Follows a server from the keys typed in the dialog through the tree to the text of the
    // written configuration.
    void anAddedServerIsSavedWithItsLogin() {
        ql::test::TestDir work;
        ServerTree tree;
        std::vector<int> panels;
        whenOpen<ServerDialog>([&](ServerDialog& d) {
            QCOMPARE(d.windowTitle(), QStringLiteral("News Server Configuration"));
            QCOMPARE(d.focusWidget(), d.hostField());
            // The empty field says that a port may follow the host.
            QVERIFY(d.hostField()->placeholderText().contains(":119"));
            QVERIFY(d.hostField()->toolTip().contains("host:port"));
            // Typed key by key, so that the field's handling of input is tested too: both the
            // leading and the inner blank must vanish.
            QTest::keyClicks(d.hostField(), QStringLiteral(" news .example.com:119"));
            QCOMPARE(d.hostField()->text(), QStringLiteral("news.example.com:119"));
            d.loginField()->setText(QStringLiteral("reader"));
            d.passwordField()->setText(QStringLiteral("s3cret"));
            QCOMPARE(d.passwordField()->echoMode(), QLineEdit::Password);
            QCOMPARE(d.connectionsField()->value(), 1);
            QCOMPARE(d.connectionsField()->minimum(), 1);
            QCOMPARE(d.connectionsField()->maximum(), 50);
            d.connectionsField()->setValue(6);
            QVERIFY(!d.compressField()->isChecked());
            // Shortcuts and focus work in an active window only, so the test waits for that before
            // it sends keys.
            d.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&d));
            // Compression by its mnemonic, and by Space once Tab has reached it.
            QTest::keyClick(&d, Qt::Key_M, Qt::AltModifier);
            // A mnemonic clicks the box as an animated click: a moment later.
            QTRY_VERIFY(d.compressField()->isChecked());
            // Starting from the connections field, a single Tab must land on the compression box;
            // this fixes the tab order of the two.
            d.connectionsField()->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), d.compressField());
            QTest::keyClick(d.compressField(), Qt::Key_Space);
            QVERIFY(!d.compressField()->isChecked());
            // The mnemonic set the box and the first Space cleared it; this one sets it again,
            // which the file must show as Compress=1.
            QTest::keyClick(d.compressField(), Qt::Key_Space);
            QVERIFY(ql::test::savePicture(&d, QStringLiteral("server-dialog")));
            QTest::keyClick(&d, Qt::Key_F1);
            d.accept();
        });
        NodePtr server = ServerDialog::addHost(
            tree, 7, [&](int p) { panels.push_back(p); }, nullptr);
        QVERIFY(server);
        // F1 was pressed once, so the callback was called once, with the help panel of this
        // dialog.
        QCOMPARE(panels, std::vector<int>{3000});
        // The 7 handed to addHost becomes the cull size of the new node.
        QCOMPARE(server->cullSize(), 7);
        ql::Config config;
        QVERIFY(ql::writeConfig(config, work.file("groups"), tree.serverEntries()));
        // Host with port, login and password share the Name line, joined by commas. A server
        // without groups is written with NumGroups=0.
        QVERIFY(work.read("groups").find("\n    Name=news.example.com:119,reader,s3cret\n"
                                         "    Connections=6\n    Compress=1\n    NumGroups=0\n") !=
                std::string::npos);

        // The next "~Add Host" starts without a host and with one connection,
        // but with the last login.
        whenOpen<ServerDialog>([](ServerDialog& d) {
            QCOMPARE(d.hostField()->text(), QString());
            QCOMPARE(d.loginField()->text(), QStringLiteral("reader"));
            QCOMPARE(d.connectionsField()->value(), 1);
            QVERIFY(!d.compressField()->isChecked());
            d.reject();
        });
        // A cancelled dialog gives back a null node, and the tree keeps the one server from
        // before.
        QVERIFY(!ServerDialog::addHost(tree, 7, {}, nullptr));
        QCOMPARE(tree.serverCount(), 1);
    }

    // Two rounds on the same node: the first is accepted and each edited value must arrive, the
    // second is rejected and the values of the first must remain.
    void changingAServerTakesTheLoginInAnyCase() {
        ServerTree tree;
        NodePtr server = tree.addServer("old.example.com", "u", "p", 5);
        server->setConnections(3);
        server->setCompress(true);
        whenOpen<ServerDialog>([&](ServerDialog& d) {
            // The node is marked as in use while its dialog is open; the mark must be gone once
            // editServer returns, which is checked below.
            QVERIFY(server->inUse());
            QCOMPARE(d.hostField()->text(), QStringLiteral("old.example.com"));
            QCOMPARE(d.connectionsField()->value(), 3);
            QVERIFY(d.compressField()->isChecked());
            d.compressField()->setChecked(false);
            d.hostField()->setText(QStringLiteral("new.example.com"));
            d.loginField()->setText(QStringLiteral("u2"));
            d.connectionsField()->setValue(12);
            d.accept();
        });
        ServerDialog::editServer(tree, server, {}, nullptr);
        QVERIFY(!server->inUse());
        QCOMPARE(server->name(), std::string("new.example.com"));
        QCOMPARE(server->login(), std::string("u2"));
        QCOMPARE(server->connections(), 12);
        QVERIFY(!server->compress());

        whenOpen<ServerDialog>([&](ServerDialog& d) {
            d.hostField()->setText(QStringLiteral("ignored"));
            d.loginField()->setText(QStringLiteral("ignored"));
            d.connectionsField()->setValue(40);
            d.compressField()->setChecked(true);
            d.reject();
        });
        ServerDialog::editServer(tree, server, {}, nullptr);
        QCOMPARE(server->name(), std::string("new.example.com"));
        QCOMPARE(server->login(), std::string("u2"));
        // Neither round touched the password, so it is still the one given to addServer.
        QCOMPARE(server->password(), std::string("p"));
        QCOMPARE(server->connections(), 12);
        QVERIFY(!server->compress());
    }

    // Drives one open dialog through a row of lookups. Messages are cleared between the steps, but
    // beeps are not, so the one beep of the first step is still the whole record later.
    void lookup() {
        ql::ServerFields buffers;
        ServerDialog d(buffers, nullptr);
        // Shown without exec, so nothing blocks and the test can call the dialog directly.
        d.show();
        d.hostField()->setText(QStringLiteral("!x"));
        d.lookup();
        // "!x" is turned down at once with a beep: no lookup starts, no message appears and the
        // text stays.
        QCOMPARE(beeps(), std::vector<int>{100});
        QVERIFY(!d.lookupRunning());
        QVERIFY(messages().isEmpty());
        QCOMPARE(d.hostField()->text(), QStringLiteral("!x"));

        d.hostField()->setText(QStringLiteral("1.2.3"));
        d.lookup();
        // The message is awaited rather than compared at once, since the answer to a lookup may
        // come later. Three parts instead of four make the address malformed.
        QTRY_COMPARE(messages(),
                     QStringList{QStringLiteral("IP Address must be in a.b.c.d format")});
        QCOMPARE(d.hostField()->text(), QStringLiteral("1.2.3"));

        // A port out of range has its own message, from Lookup and from Ok.
        messages().clear();
        // Ports end at 65535.
        d.hostField()->setText(QStringLiteral("127.0.0.1:99999"));
        d.lookup();
        QTRY_COMPARE(messages(), QStringList{QString::fromLatin1(ql::kBadPortMessage)});
        d.accept();
        // Lookup left the first message and Ok adds a second with the same text; the dialog must
        // stay open after it.
        QCOMPARE(messages().size(), 2);
        QCOMPARE(messages().last(), QString::fromLatin1(ql::kBadPortMessage));
        QVERIFY(d.isVisible());

        d.hostField()->setText(QStringLiteral("127.0.0.1:8119"));
        // Here the lookup starts from the button instead of a direct call.
        d.findChild<QPushButton*>(QStringLiteral("ctl6002"))->click();
        QTRY_VERIFY(!d.lookupRunning());
        QVERIFY(d.hostField()->text().endsWith(QStringLiteral(":8119")));
        // The address must have been replaced by a name while the port stayed; the name itself
        // depends on the machine, so it is not compared.
        QVERIFY(d.hostField()->text() != QStringLiteral("127.0.0.1:8119"));
        // The result goes into the caller's fields as well as into the visible field, before Ok is
        // pressed.
        QCOMPARE(QString::fromStdString(buffers.host), d.hostField()->text());
        auto* addresses = d.findChild<QLabel*>(QStringLiteral("ctl6006"));
        QVERIFY(addresses->isVisible());
        QCOMPARE(addresses->text(), QStringLiteral("Addresses: 127.0.0.1"));

        // Only the host is looked up: "nntps://" and the port stay as typed,
        // an IPv6 address goes without its brackets.
        d.hostField()->setText(QStringLiteral("nntps://localhost:8563"));
        d.lookup();
        QTRY_VERIFY(!d.lookupRunning());
        QVERIFY(d.hostField()->text().startsWith(QStringLiteral("nntps://")));
        QVERIFY(d.hostField()->text().endsWith(QStringLiteral(":8563")));
        // Contained, not equal, because localhost may also have an IPv6 address in the list.
        QVERIFY(addresses->text().contains(QStringLiteral("127.0.0.1")));
        messages().clear();
        // Whether ::1 has a name depends on the machine. The test asks the resolver itself first
        // and then expects either the failure or that very name.
        const std::string v6Name = ql::hostNameForAddress("::1");
        d.hostField()->setText(QStringLiteral("nntps://[::1]:563"));
        d.lookup();
        QTRY_VERIFY(!d.lookupRunning());
        QCOMPARE(beeps(), std::vector<int>{100});
        if (v6Name.empty()) {
            // The message quotes the text as typed, with the scheme, the brackets and the port.
            QCOMPARE(messages(),
                     QStringList{QStringLiteral("Lookup on \"nntps://[::1]:563\" failed")});
        } else {
            QCOMPARE(d.hostField()->text(), QString::fromStdString("nntps://" + v6Name + ":563"));
            QCOMPARE(addresses->text(), QStringLiteral("Addresses: ::1"));
        }

        // Ok refuses a malformed name with its reason and keeps the dialog open.
        for (auto [text, problem] :
             {std::pair{"[::1", ql::ServerNameProblem::Unclosed},
              std::pair{"::1:119", ql::ServerNameProblem::BareIPv6},
              std::pair{"[news.example]:119", ql::ServerNameProblem::NotIPv6}}) {
            // Cleared in each round, so that the comparison sees the message of this case alone.
            messages().clear();
            d.hostField()->setText(QString::fromLatin1(text));
            d.accept();
            QCOMPARE(messages(),
                     QStringList{QString::fromLatin1(ql::serverNameProblemText(problem))});
            QVERIFY(d.isVisible());
        }

        // A lookup still running when the dialog goes is harmless.
        {
            // Declared before the dialog and so destroyed after it: the dialog holds on to these
            // fields for as long as it lives.
            ql::ServerFields other;
            ServerDialog gone(other, nullptr);
            gone.hostField()->setText(QStringLiteral("localhost"));
            gone.lookup();
        }
        // Runs the event loop for a moment, so that a late result of the abandoned lookup would
        // arrive while the test is still there to notice it.
        QTest::qWait(20);
    }

    // One text with two names must give two nodes, both with the numbers entered in the dialog.
    void addingGroupsSplitsTheTextAtBlanks() {
        ServerTree tree;
        NodePtr server = tree.addServer("news.example.com", "", "", 12);
        whenOpen<GroupDialog>([](GroupDialog& d) {
            QCOMPARE(d.windowTitle(), QStringLiteral("Group Configuration"));
            QVERIFY(d.listButton()->isEnabled());
            // The cull size starts from that of the server, 12, and the next article from 0.
            QCOMPARE(d.cullField()->text(), QStringLiteral("12"));
            QCOMPARE(d.nextField()->text(), QStringLiteral("0"));
            QTest::keyClicks(d.groupField(), QStringLiteral("alt.b comp.d"));
            d.nextField()->clear();
            // A minus counts at the front only, and other characters are dropped: "-5x0-0" leaves
            // "-500".
            QTest::keyClicks(d.nextField(), QStringLiteral("-5x0-0"));
            QCOMPARE(d.nextField()->text(), QStringLiteral("-500"));
            d.cullField()->clear();
            // This field takes digits alone, so the "k" is lost and "20" remains.
            QTest::keyClicks(d.cullField(), QStringLiteral("2k0"));
            QCOMPARE(d.cullField()->text(), QStringLiteral("20"));
            QVERIFY(ql::test::savePicture(&d, QStringLiteral("group-dialog")));
            d.accept();
        });
        std::vector<NodePtr> added = GroupDialog::addGroups(tree, server, {}, nullptr);
        QCOMPARE(added.size(), size_t(2));
        QCOMPARE(added[0]->name(), std::string("alt.b"));
        QCOMPARE(added[1]->name(), std::string("comp.d"));
        // Checked on the second node, which shows that the numbers reach more than the first name.
        QCOMPARE(added[1]->nextArticle(), -500);
        QCOMPARE(added[1]->cullSize(), 20);
    }

    // Names the walk would pass over: each refused with a message naming it,
    // the dialog left open and the buffers untouched until the text is mended.
    void shortAndUnsafeGroupNamesAreRefused() {
        ql::GroupDialog::Buffers buffers;
        // A marker: as long as it is still there, accept has written nothing to the buffers.
        buffers.fields.text = "before";
        GroupDialog d(buffers, std::string(), nullptr);
        d.show();
        const struct {
            const char* text;
            const char* message;
        } cases[] = {
            {"alt.good misc",
             "The group name \"misc\" is refused: a group name has at least 5 "
             "characters."},
            {"../ESCAPE",
             "The group name \"../ESCAPE\" is refused: a group name holds no \"/\" "
             "and is not \"..\"."},
            {"alt.good ..",
             "The group name \"..\" is refused: a group name holds no \"/\" and "
             "is not \"..\"."},
        };
        // Two of the texts also hold a good name in front of the bad one: a single bad name
        // refuses the whole text, and the message quotes just that name.
        for (const auto& c : cases) {
            messages().clear();
            d.groupField()->setText(QString::fromUtf8(c.text));
            d.accept();
            QCOMPARE(messages(), QStringList{QString::fromUtf8(c.message)});
            QVERIFY(d.isVisible());
            QCOMPARE(buffers.fields.text, std::string("before"));
        }
        messages().clear();
        // The same dialog is used again, so an earlier refusal must not stand in the way of a good
        // text.
        d.groupField()->setText(QStringLiteral("alt.good alt.fine"));
        d.accept();
        QVERIFY(messages().isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(buffers.fields.text, std::string("alt.good alt.fine"));
    }

    // A name longer than a node keeps is refused with a word, not cut.
    void anOverlongGroupNameIsRefused() {
        ServerTree tree;
        NodePtr server = tree.addServer("news.example.com", "", "", 12);
        // 4 + 1996 = 2000 characters, the length that the message has to name.
        const QString overlong = QStringLiteral("alt.") + QString(1996, QLatin1Char('x'));
        bool stayedOpen = false;
        whenOpen<GroupDialog>([&](GroupDialog& d) {
            d.groupField()->setText(QStringLiteral("alt.b ") + overlong);
            d.accept();
            // Kept in a flag, because the dialog is closed by the second accept before the test
            // can look at it.
            stayedOpen = d.isVisible();
            QCOMPARE(messages().size(), 1);
            QVERIFY(messages()[0].startsWith(QStringLiteral(
                "A group name may have at most 255 characters; this one has 2000:")));
            // Exactly 255 characters is the longest name that passes; it must arrive in the node
            // whole.
            d.groupField()->setText(QStringLiteral("alt.b ") + overlong.left(255));
            d.accept();
        });
        std::vector<NodePtr> added = GroupDialog::addGroups(tree, server, {}, nullptr);
        QVERIFY(stayedOpen);
        QCOMPARE(added.size(), size_t(2));
        QCOMPARE(QString::fromStdString(added[1]->name()), overlong.left(255));
    }

    // Edits a group in place, first accepted and then cancelled. Without a server name to list
    // from, the list button is disabled.
    void changingAGroupWithoutList() {
        ServerTree tree;
        NodePtr server = tree.addServer("news.example.com", "", "", 12);
        // A number past 32 bits is shown whole and edited whole.
        NodePtr group = tree.addGroup("alt.test", server, 5, 5000000001);
        whenOpen<GroupDialog>([&](GroupDialog& d) {
            QVERIFY(group->inUse());
            QVERIFY(!d.listButton()->isEnabled());
            QCOMPARE(d.groupField()->text(), QStringLiteral("alt.test"));
            QCOMPARE(d.nextField()->text(), QStringLiteral("5000000001"));
            // Moves the cursor to the end without selecting, so that the next keys extend the
            // number instead of replacing it.
            d.nextField()->end(false);
            // 5000000001 followed by these nine digits gives 5000000001234567890, which still fits
            // a signed 64-bit number (at most 9223372036854775807).
            QTest::keyClicks(d.nextField(), QStringLiteral("234567890"));
            QCOMPARE(d.nextField()->text(), QStringLiteral("5000000001234567890"));
            d.cullField()->setText(QStringLiteral("64"));
            d.groupField()->setText(QStringLiteral("alt.test.renamed"));
            d.accept();
        });
        // editGroup returns the cull size of the node, here the new 64.
        QCOMPARE(GroupDialog::editGroup(tree, group, {}, nullptr), 64);
        QCOMPARE(group->name(), std::string("alt.test.renamed"));
        QCOMPARE(group->cullSize(), 64);
        QCOMPARE(group->nextArticle(), 5000000001234567890);
        QVERIFY(!group->inUse());
        // Cancelled: the node keeps its values, and they are what the caller gets back.
        whenOpen<GroupDialog>([](GroupDialog& d) {
            d.cullField()->setText(QStringLiteral("99"));
            d.reject();
        });
        QCOMPARE(GroupDialog::editGroup(tree, group, {}, nullptr), 64);
    }

    // Runs the whole path with two nested dialogs: list file, picked names, text of the group
    // field, nodes in the tree.
    void threePickedGroupsFillTheTextAndAddThreeNodes() {
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        // The list is found by the server's name in the working directory, so the file must be
        // there before the dialog opens.
        work.write("news.example.com", listText({"alt.a", "alt.b", "alt.c", "alt.d"}));
        ServerTree tree;
        NodePtr server = tree.addServer("news.example.com", "", "", 5);
        whenOpen<GroupDialog>([](GroupDialog& d) {
            // Arranged from inside the first dialog and before the click, because the click opens
            // the second dialog and blocks until it closes.
            whenOpen<HostGroupsDialog>([](HostGroupsDialog& h) {
                QTRY_COMPARE(h.names()->rowCount(), 4);
                // Row 0 is added twice and the rows come out of order; the selection must still
                // hold each name once, in sorted order.
                for (int row : {3, 0, 1, 0}) h.addName(row);
                QCOMPARE(h.selectedNames(), (QStringList{"alt.a", "alt.b", "alt.d"}));
                h.accept();
            });
            d.listButton()->click();
            // Each picked name is followed by a blank, the last one too; that trailing blank must
            // not give a fourth node.
            QCOMPARE(d.groupField()->text(), QStringLiteral("alt.a alt.b alt.d "));
            d.accept();
        });
        std::vector<NodePtr> added = GroupDialog::addGroups(tree, server, {}, nullptr);
        QCOMPARE(added.size(), size_t(3));
        QCOMPARE(added[2]->name(), std::string("alt.d"));
    }

    void tooManyPickedGroups() {
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        std::vector<std::string> names;
        // Each name has 4 + 92 + 2 = 98 characters. Of the 45 offered, 40 are taken, which makes
        // 3960 characters with the blank after each.
        for (int i = 0; i < 45; ++i)
            names.push_back("alt." + std::string(92, 'a') + std::to_string(10 + i));
        work.write("news.example.com", listText(names));
        ql::GroupDialog::Buffers buffers;
        GroupDialog d(buffers, "news.example.com", nullptr);
        whenOpen<HostGroupsDialog>([](HostGroupsDialog& h) {
            QTRY_COMPARE(h.names()->rowCount(), 45);
            for (int row = 0; row < 45; ++row) h.addName(row);
            h.accept();
        });
        // Called directly on a dialog that is not shown; it blocks until the list dialog arranged
        // above is accepted.
        d.pickGroups();
        QCOMPARE(messages(),
                 QStringList{QStringLiteral("Too many groups added at once.\nAdding 40.")});
        // One blank follows each name, so counting blanks counts the names taken.
        QCOMPARE(d.groupField()->text().count(QLatin1Char(' ')), 40);
    }

    void hostGroupsLoadsInBatchesFiltersAndPicks() {
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        std::vector<std::string> names = numberedNames(120);
        // Rows 7 and 8 now differ in the case of one letter, which the filter below has to tell
        // apart.
        names[7] = "comp.Lang.c";
        names[8] = "comp.lang.c";
        work.write("news.example.com", listText(names));
        HostGroupsDialog h("news.example.com", "", "", nullptr);
        h.show();
        QCOMPARE(h.windowTitle(), QStringLiteral("Host News Groups"));
        QCOMPARE(h.refreshedText(), QStringLiteral("Jan 05 2001"));
        QCOMPARE(h.groupsText(), QStringLiteral("120"));
        QTRY_VERIFY(!h.loading());
        QTRY_COMPARE(h.names()->rowCount(), 120);
        // A small first batch fills the view early and the rest follows: 50 + 70 = 120.
        QCOMPARE(h.batchSizes(), (std::vector<size_t>{50, 70}));
        QTRY_COMPARE(h.progressText(), QString());
        QVERIFY(h.refreshButton()->isEnabled());
        QVERIFY(!h.fromBackup());

        // Double click and Enter add a name once, in order; "Ok" is not pressed.
        QListView* view = h.namesView();
        // Row 8 is added by Return, then row 1 by a double click. The click also makes row 1
        // current, so the Enter after it offers the same name again, which must not be added
        // twice.
        view->setFocus();
        view->setCurrentIndex(h.names()->index(8));
        QTest::keyClick(view, Qt::Key_Return);
        const QRect rect = view->visualRect(h.names()->index(1));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::keyClick(view, Qt::Key_Enter);
        // Return and Enter in the list must not reach the default button and close the dialog.
        QVERIFY(h.isVisible());
        // "alt.group.1001" was picked second but stands first: the selection is sorted, not kept
        // in the order of picking.
        QCOMPARE(h.selectedNames(), (QStringList{"alt.group.1001", "comp.lang.c"}));

        // Filter: substring with its case; hidden names stay hidden.
        h.filterField()->setText(QStringLiteral("comp."));
        // Return in the filter field applies the filter and leaves the dialog open, as in the
        // list.
        QTest::keyClick(h.filterField(), Qt::Key_Return);
        QVERIFY(h.isVisible());
        QCOMPARE(h.names()->rowCount(), 2);
        // The first match becomes current, so it can be added by key at once.
        QCOMPARE(view->currentIndex().row(), 0);
        h.filterField()->setText(QStringLiteral("lang"));
        h.applyFilter();
        QCOMPARE(h.names()->rowCount(), 1);
        // "comp.Lang.c" is gone, since "lang" is matched with its case.
        QCOMPARE(h.names()->nameAt(0), std::string("comp.lang.c"));
        // Each filter searches the names still shown. The first one hid those with "alt", so
        // nothing is left to match.
        h.filterField()->setText(QStringLiteral("alt"));
        h.applyFilter();
        QCOMPARE(h.names()->rowCount(), 0);
        // An empty filter is the way back to all 120 names.
        h.filterField()->clear();
        h.applyFilter();
        QCOMPARE(h.names()->rowCount(), 120);
        QVERIFY(ql::test::savePicture(&h, QStringLiteral("host-groups-dialog")));

        // Item 0 of the selection is "alt.group.1001"; the button takes it out again, so
        // "comp.lang.c" alone remains.
        h.findChild<QListWidget*>(QStringLiteral("ctl4008"))->item(0)->setSelected(true);
        h.findChild<QPushButton*>(QStringLiteral("ctl4011"))->click();
        QCOMPARE(h.selectedNames(), QStringList{"comp.lang.c"});
        h.accept();
        // The result is read after accept; the tests that reject or close find it empty.
        QCOMPARE(h.chosen(), std::vector<std::string>{"comp.lang.c"});
    }

    // Three starts without a current list: no file at all, no server name, and a backup alone.
    void theBackupOrNothing() {
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        {
            HostGroupsDialog none("news.example.com", "", "", nullptr);
            QCOMPARE(none.refreshedText(), QStringLiteral("(never)"));
            QCOMPARE(none.groupsText(), QStringLiteral("0"));
            // A server never listed before must still allow a refresh, as that is how its first
            // list is made.
            QVERIFY(none.refreshButton()->isEnabled());
            QVERIFY(!none.loading());
            none.reject();
            QVERIFY(none.chosen().empty());
        }
        HostGroupsDialog blank("", "", "", nullptr);
        QCOMPARE(blank.findChild<QLabel*>(QStringLiteral("ctl4003"))->text(),
                 QStringLiteral("No Server"));
        // With no file under the plain name, the one ending in ".old" is loaded, and fromBackup
        // tells so.
        work.write("news.example.com.old", listText({"alt.old"}, "Feb 01 2002/020201 000000"));
        HostGroupsDialog backup("news.example.com", "", "", nullptr);
        QVERIFY(backup.fromBackup());
        QCOMPARE(backup.refreshedText(), QStringLiteral("Feb 01 2002"));
        QTRY_COMPARE(backup.names()->rowCount(), 1);
    }

    void closingStopsALongLoad() {
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        // Large enough that the load needs many turns of the event loop and is still under way
        // when the dialog closes.
        work.write("big", listText(numberedNames(50000)));
        HostGroupsDialog h("big", "", "", nullptr);
        h.show();
        // Waits for the first rows, so that the close falls into a running load and not before it.
        QTRY_VERIFY(h.names()->rowCount() > 0);
        h.close();
        QVERIFY(!h.loading());
        QVERIFY(h.chosen().empty());
        // The rows present at the close are the measure; the wait after it gives a leftover batch
        // the chance to show itself.
        const int rows = h.names()->rowCount();
        QTest::qWait(50);
        QCOMPARE(h.names()->rowCount(), rows);  // nothing arrives after the close
    }

    void refreshWithoutTheFetcher() {
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        // The last argument is the directory in which grpfetch is looked for. The new test
        // directory does not contain it.
        HostGroupsDialog h("news.example.com", "", "", nullptr, {}, work.path());
        h.refresh();
        QCOMPARE(messages(),
                 QStringList{QString::fromLatin1(HostGroupsDialog::kFetcherMissing)
                                 .arg(QString::fromStdString(work.path() + "/grpfetch"))});
        // A start that fails must not leave the dialog waiting or the button disabled, or the user
        // could not try again.
        QVERIFY(!h.waitingForFetcher());
        QVERIFY(h.refreshButton()->isEnabled());
    }

    // grpfetch leaves the list alone when nothing is new, or fails: the wait
    // ends with it all the same, and "Refresh" is back.
    void refreshEndsWithTheFetcher() {
        // The environment may name another directory for the programs; otherwise those of the
        // build are used.
        std::string programDir = ql::test::peerEnv("QL_QT_PROGRAM_DIR");
        if (programDir.empty()) programDir = QL_BINARY_DIR "/bin";
        std::string unreachable;
        {
            // Opened just to obtain an address. The server ends with this block, and the address
            // is then one where the fetcher finds no answer.
            ql::test::ScriptedNntpServer gone;
            unreachable = gone.address();
        }
        struct Case {
            const char* what;
            bool serve;
            const char* said;
        } cases[] = {
            {"nothing new", true, HostGroupsDialog::kNoNewGroups},
            {"no server", false, HostGroupsDialog::kRefreshFailed},
        };
        for (const Case& c : cases) {
            qInfo("%s", c.what);
            ql::test::TestDir work;
            ql::test::WorkingDirectory here(work.path());
            ql::test::ScriptedNntpServer scripted;
            const std::string server = c.serve ? scripted.address() : unreachable;
            if (c.serve) {
                // The date in the expected request is the part after the slash in the list's first
                // line. The reply is an empty list, closed by the line with a lone dot.
                scripted.send("200 ready\r\n")
                    .reply("newgroups 010105 123456\r\n", "231 new\r\n.\r\n");
            }
            const std::string old = listText({"alt.only.old"});
            work.write(server, old);
            HostGroupsDialog h(server, "", "", nullptr, {}, programDir);
            // The old list has to be loaded first; until then the button may be disabled.
            QTRY_VERIFY(h.refreshButton()->isEnabled());
            h.refresh();
            QVERIFY(h.waitingForFetcher());
            // The fetcher is a separate process that must start, connect and end, so it gets more
            // time than the usual wait.
            QTRY_VERIFY_WITH_TIMEOUT(!h.waitingForFetcher(), 20000);
            QVERIFY(h.refreshButton()->isEnabled());
            QCOMPARE(h.progressText(), QString::fromLatin1(c.said));
            QCOMPARE(h.refreshedText(), QStringLiteral("Jan 05 2001"));
            QCOMPARE(h.names()->rowCount(), 1);
            // In both cases the list on disk stays the same byte for byte, and the dialog still
            // shows its one name and old date.
            QCOMPARE(work.read(server), old);
            if (c.serve) scripted.finish();
        }
    }

    // The full path against a real news server with a login: the old list is set aside, grpfetch
    // writes a new one and the dialog loads it. Meanwhile the password must not show on a command
    // line.
    void refreshAgainstInn() {
        const std::string server = ql::test::peerEnv("QL_INN_AUTH_SERVER");
        const std::string user = ql::test::peerEnv("QL_INN_USER");
        const std::string password = ql::test::peerEnv("QL_INN_PASS");
        std::string programDir = ql::test::peerEnv("QL_QT_PROGRAM_DIR");
        if (programDir.empty()) programDir = QL_BINARY_DIR "/bin";
        // All three values are needed. Without them the test is skipped, unless the run demands
        // the servers, in which case it fails.
        if (server.empty() || user.empty() || password.empty()) {
            if (ql::test::peersRequired())
                QFAIL("QL_INN_AUTH_SERVER is not set but QL_REQUIRE_PEERS=1");
            QSKIP("QL_INN_AUTH_SERVER is not set (tests/support/peers.sh)");
        }
        ql::test::TestDir work;
        ql::test::WorkingDirectory here(work.path());
        // A first line without a date: the fetcher asks for the full list.
        const std::string old = "Jan 05 2001\n1\nalt.only.old\n";
        work.write(server, old);

        HostGroupsDialog h(server, user, password, nullptr, {}, programDir);
        QTRY_COMPARE(h.names()->rowCount(), 1);
        QTRY_VERIFY(h.refreshButton()->isEnabled());
        h.refreshButton()->click();
        QVERIFY(!h.refreshButton()->isEnabled());
        QVERIFY(h.waitingForFetcher());
        // Already there right after the click, before the fetcher has finished: the old list is
        // kept as a backup first.
        QCOMPARE(work.read(server + ".old"), old);

        bool sawFetcher = false;
        QElapsedTimer clock;
        clock.start();
        // Looks at the running processes again and again while the fetcher works. The limit of 60
        // seconds keeps a hanging fetcher from blocking the run.
        while (h.waitingForFetcher() && clock.elapsed() < 60000) {
            const std::string lines = commandLinesIn(work.path());
            // On a match the test ends here; its message leaves out the command line itself.
            QVERIFY2(lines.find(password) == std::string::npos, "a password on a command line");
            // Records that the fetcher was seen at least once. Otherwise the password check could
            // pass without ever having looked at its command line.
            if (lines.find("grpfetch " + server) != std::string::npos) sawFetcher = true;
            // Also runs the event loop, without which the dialog could not notice that the fetcher
            // has ended.
            QTest::qWait(5);
        }
        QVERIFY(!h.waitingForFetcher());
        QVERIFY(sawFetcher);
        QTRY_VERIFY(!h.loading());
        // The old list had one name, so more than one row means that the new list has replaced it
        // on screen.
        QTRY_VERIFY(h.names()->rowCount() > 1);
        bool hasTest = false;
        for (int row = 0; row < h.names()->rowCount(); ++row) {
            if (h.names()->nameAt(row) == "alt.test") hasTest = true;
        }
        QVERIFY(hasTest);
        // The old date must have given way to that of the new list.
        QVERIFY(h.refreshedText() != QStringLiteral("Jan 05 2001"));
        QCOMPARE(h.groupsText(), QString::number(h.names()->rowCount()));
        // The backup still holds the old list after the new one has been loaded.
        QCOMPARE(work.read(server + ".old"), old);
        QTRY_VERIFY(h.refreshButton()->isEnabled());
    }
};

// The application object has to exist before any widget, so it comes before the test object.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // On Unix, QApplication takes over the locale of the environment. Numbers go back to "C" after
    // it, so that the C functions read and write a decimal point whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    ConfigDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ConfigDialogsTest.moc"
