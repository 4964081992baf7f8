#pragma once

#include <QWidget>

// Participants' deals view.
class TFrmBitim : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmBitim(QWidget* parent = nullptr);
};
