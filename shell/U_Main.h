#pragma once

#include <QMainWindow>

// The terminal's MDI frame: session registration, status line, connection watch, menus.
class TFrmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFrmMain(QWidget* parent = nullptr);
};
