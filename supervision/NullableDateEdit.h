#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;
class QCalendarWidget;
class QFrame;

// A date editor that may hold no date: a text field showing "dd.mm.yyyy" (empty when no
// date is chosen) with a drop-down calendar. Its text is what the field shows.
class NullableDateEdit : public QWidget
{
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);

    // The text as shown, blanks at both ends removed; empty when no date is chosen.
    QString text() const;
    void setText(const QString& text);
    // The date shown; a null QDate when the field is empty or holds no valid date.
    QDate date() const;
    void setDate(const QDate& date);
    void clear();

    QLineEdit* lineEdit() const { return m_edit; }
    QCalendarWidget* calendar() const { return m_calendar; }
    void showPopup();
    void hidePopup();

signals:
    void dateChanged(const QDate& date);

private:
    void editingFinished();

    QLineEdit* m_edit;
    QToolButton* m_button;
    QFrame* m_popup;
    QCalendarWidget* m_calendar;
    QString m_accepted; // the last text that was empty or a valid date
};
