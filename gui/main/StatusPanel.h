#pragma once
// The left half of the main window: the logo button, the Server, Group and
// Article boxes with their fields and counters, and the buttons "Go !",
// "Help" and "Config". Every control's object name is "ctl<id>" of dialog
// 5000, so that the window port, the tests and accessibility tools find it.
// The panel keeps its size; the window grows only the tree beside it.
//
// Threads: the GUI thread only.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;

namespace ql {

class StatusPanel : public QWidget {
    Q_OBJECT

  public:
    explicit StatusPanel(QWidget* parent = nullptr);

    QPushButton* goButton() const { return go_; }
    QPushButton* helpButton() const { return help_; }
    QPushButton* configButton() const { return config_; }
    QPushButton* logoButton() const { return logo_; }
    QGroupBox* articleBox() const { return article_; }

    // The logo's file name for the button's width in pixels: "640.bmp",
    // "800.bmp" or "1024.bmp".
    static QString logoFileName(int buttonWidth);
    // True when the logo shows a bitmap file rather than the built-in image.
    bool hasLogoFile() const;
    // Sets the logo from that file in programDir; the built-in image stays
    // when the file is missing or not a bitmap. True when the file was taken.
    bool loadLogo(const QString& programDir);
    // The built-in logo at a size in device-independent pixels, drawn for
    // the device pixel ratio given.
    static QPixmap builtInLogo(QSize size, qreal devicePixelRatio);

    // The controls a minimized window hides: the Article box with its
    // Lines, Subject and Extraction fields, and the three buttons.
    void setRunControlsHidden(bool hidden);

  private:
    QGroupBox* counterBox(int id, const char* title, int base);

    QPushButton* logo_ = nullptr;
    QGroupBox* article_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* config_ = nullptr;
};

}  // namespace ql
