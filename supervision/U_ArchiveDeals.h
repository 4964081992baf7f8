#pragma once

#include <QWidget>

// Deal archive of the trader's participant.
class TFrmArchiveDeals : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmArchiveDeals(QWidget* parent = nullptr);
};
