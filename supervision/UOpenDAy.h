#pragma once

#include <QWidget>

// Trading day opening dialog.
class TfrmOpenDay : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmOpenDay(QWidget* parent = nullptr);
};
