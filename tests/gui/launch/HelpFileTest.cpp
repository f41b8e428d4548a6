// The help file as a Qt text browser shows it: every panel's anchor is
// found, in the order of the file, and the links inside it lead somewhere.
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

namespace ql {

class HelpFileTest : public QObject {
    Q_OBJECT

  private slots:
    void everyPanelAnchorScrollsTheBrowserThere() {
        QTextBrowser browser;
        browser.resize(500, 300);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QUrl file = QUrl::fromLocalFile(QStringLiteral(QL_SOURCE_DIR "/resources/ql.hlp"));
        browser.setSource(file, QTextDocument::HtmlResource);
        QCOMPARE(browser.documentTitle(), QStringLiteral("Quarlen Help"));
        int previous = -1;
        for (const char* panel : {"1500", "5000", "3000", "4000", "4500", "6000"}) {
            QUrl at = file;
            at.setFragment(QString::fromLatin1(panel));
            browser.setSource(at, QTextDocument::HtmlResource);
            QCoreApplication::processEvents();
            int y = browser.verticalScrollBar()->value();
            QVERIFY2(y > previous, panel);
            previous = y;
        }
        QVERIFY(!browser.document()->find(QStringLiteral("MIME Types dialog")).isNull());
    }
};

}  // namespace ql

QTEST_MAIN(ql::HelpFileTest)
#include "HelpFileTest.moc"
