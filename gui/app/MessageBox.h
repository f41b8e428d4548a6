#pragma once
// The programs' message boxes: a QMessageBox at least as wide as its title
// needs, so that the window manager never cuts the title short ("Quarl…").
//
// Threads: the GUI thread only.

#include <QMessageBox>

namespace ql {

class MessageBox : public QMessageBox {
    Q_OBJECT

  public:
    MessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
               QWidget* parent = nullptr);

    // The width the title needs in a window frame (its text and the frame's buttons).
    int titleWidth() const;
};

}  // namespace ql
