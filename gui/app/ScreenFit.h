#pragma once
// Keeps a window on its screen: no larger than the screen's available area
// (less the frame the window manager adds) and moved inside it. A window
// calls it when it is shown, after its first size and place are known.
//
// Threads: the GUI thread only.

class QWidget;

namespace ql {

void fitToScreen(QWidget* window);

// Fits window to its screen each time it is shown.
void keepOnScreen(QWidget* window);

}  // namespace ql
