#pragma once

class QWidget;
class QDialog;

// Window flags of a fixed-size tool window with a small caption bar and a close box only.
void MakeFixedToolWindow(QDialog* dialog, int clientWidth, int clientHeight);
// Centres a top-level window on the screen it is on.
void CentreOnScreen(QWidget* window);
