#pragma once

#include <QWidget>

// Trading board of the operational day.
class TFrmTablo : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmTablo(QWidget* parent = nullptr);
};
