/*
 * Joins a text field and a pop-up calendar into a date editor that may also stay empty. Typed text
 * passes through editingFinished and a picked day comes from the calendar; a valid date or a
 * cleared field ends in setDate. That method writes the display format back, keeps the text in
 * m_accepted and reports a change. Text that is no date gives way to m_accepted.
 */
#include "supervision/NullableDateEdit.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString ShownFormat = QStringLiteral("dd.MM.yyyy");

// Accepts what the user may type on the way to a date: digits and up to two dots.
const QRegularExpression TypingPattern(QStringLiteral("[0-9]{0,2}(\\.[0-9]{0,2}(\\.[0-9]{0,4})?)?"));

// Tries the padded form first and then the short one, so "5.3.2024" is read as 5 March 2024; if
// both fail, the result is an invalid QDate.
QDate parse(const QString& text)
{
    const QString t = text.trimmed();
    QDate d = QDate::fromString(t, ShownFormat);
    if (!d.isValid())
        d = QDate::fromString(t, QStringLiteral("d.M.yyyy"));
    return d;
}

} // namespace

NullableDateEdit::NullableDateEdit(QWidget* parent) : QWidget(parent)
{
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit"));
    // The pattern also accepts unfinished text such as "12.": QLineEdit emits editingFinished only
    // for acceptable input, so a stricter validator would keep such text from reaching the
    // fallback.
    m_edit->setValidator(new QRegularExpressionValidator(TypingPattern, m_edit));
    m_edit->setMaxLength(10);
    m_edit->setPlaceholderText(QString());

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("dropDown"));
    m_button->setAccessibleName(QStringLiteral("Выбрать дату в календаре"));
    m_button->setArrowType(Qt::DownArrow);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setFixedWidth(18);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);

    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("calendarPopup"));
    m_popup->setFrameShape(QFrame::Box);
    m_calendar = new QCalendarWidget(m_popup);
    m_calendar->setObjectName(QStringLiteral("calendar"));
    m_calendar->setGridVisible(true);
    auto* popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(1, 1, 1, 1);
    popupLayout->addWidget(m_calendar);

    connect(m_button, &QToolButton::clicked, this, &NullableDateEdit::showPopup);
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
        hidePopup();
        setDate(d);
    });
    // Activation by a double click can follow a click on the same day; the second setDate then
    // finds the text unchanged and emits nothing.
    connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate d) {
        hidePopup();
        setDate(d);
    });
    connect(m_edit, &QLineEdit::editingFinished, this, &NullableDateEdit::editingFinished);
}

QString NullableDateEdit::text() const
{
    return m_edit->text().trimmed();
}

void NullableDateEdit::setText(const QString& text)
{
    m_edit->setText(text);
    editingFinished();
}

QDate NullableDateEdit::date() const
{
    return parse(m_edit->text());
}

void NullableDateEdit::setDate(const QDate& date)
{
    const QString text = date.isValid() ? date.toString(ShownFormat) : QString();
    // Compared with the accepted text, not the field, which already holds what the user typed.
    // Typing "5.3.2024" over "05.03.2024" only restores the padding and emits no signal.
    const bool changed = text != m_accepted;
    m_edit->setText(text);
    m_accepted = text;
    if (changed)
        emit dateChanged(date);
}

void NullableDateEdit::clear()
{
    setDate(QDate());
}

// A typed text that is not a date falls back to the last accepted one, so the field shows
// either nothing or a whole date once the user leaves it.
void NullableDateEdit::editingFinished()
{
    const QString typed = m_edit->text().trimmed();
    if (typed.isEmpty()) {
        setDate(QDate());
        return;
    }
    const QDate d = parse(typed);
    if (d.isValid())
        setDate(d);
    else
        m_edit->setText(m_accepted);
}

void NullableDateEdit::showPopup()
{
    if (!isEnabled())
        return;
    const QDate current = date();
    // An empty field opens the calendar on today but stays empty until a day is clicked or
    // activated: selecting a date from code emits neither signal.
    m_calendar->setSelectedDate(current.isValid() ? current : QDate::currentDate());
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
    m_calendar->setFocus();
}

void NullableDateEdit::hidePopup()
{
    m_popup->hide();
}
