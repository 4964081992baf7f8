#pragma once

#include <QWidget>

// Active participants view.
class TFrmActiveZay : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmActiveZay(QWidget* parent = nullptr);
};
