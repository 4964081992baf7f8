#pragma once

#include <QWidget>

// Participants' bids view.
class TFrmZayUchastnik : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmZayUchastnik(QWidget* parent = nullptr);
};
