#include "supervision/UOpenDAy.h"

#include "app/Dialogs.h"
#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "db/Statement.h"
#include "server/ServerCall.h"
#include "session/U_DM.h"

#include <QDateEdit>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The update and its commit in one block; the database layer runs the update in
// auto-commit, which is the block's own commit.
const QStringList SqlUpdateDay = {
    QStringLiteral("begin"),
    QStringLiteral("update SU_SYSTEM set VS_DAY=TO_DATE(:P_DAY, 'dd.mm.yyyy') where VS_STATE=2;"),
    QStringLiteral("COMMIT;"),
    QStringLiteral("end;"),
};

// The system's short date format, with the year in four digits: a two-digit year typed into
// the picker would otherwise land in the wrong century.
QString ShortDateFormat()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// The date the picker shows whenever a dialog is created.
const QDate StartDate(2020, 9, 29);

} // namespace

TfrmOpenDay::TfrmOpenDay(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmOpenDay"));
    setWindowTitle(QStringLiteral("frmOpenDay"));
    setAccessibleName(QStringLiteral("Открытие операционного дня")); // the title names no task
    setAttribute(Qt::WA_DeleteOnClose);
    resize(301, 253);

    Label1 = new QLabel(QStringLiteral("Операционный день:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(TahomaFont(12));
    Label1->setGeometry(58, 40, 186, 18);

    DateTimePicker1 = new QDateEdit(StartDate, this);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setFont(TahomaFont(12));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(ShortDateFormat());
    DateTimePicker1->setGeometry(58, 62, 186, 22);

    Label1->setBuddy(DateTimePicker1); // names the date field for screen readers

    Button1 = new QPushButton(QStringLiteral("Открыть день"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(102, 120, 98, 25);
    Button2 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(102, 160, 98, 25);

    SE_UPDATE_DAY = NewStatement(this, "SE_UPDATE_DAY", SqlUpdateDay.join(QLatin1Char('\n')));
    SE_UPDATE_DAY->declareParam(QStringLiteral("P_DAY"), db::ParamType::Text);

    connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
}

void TfrmOpenDay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        CentreOnScreen(this);
}

void TfrmOpenDay::Button1Click()
{
    SE_UPDATE_DAY->close();
    // A fixed pattern, whatever the user's locale shows in the picker.
    SE_UPDATE_DAY->setParam(QStringLiteral("P_DAY"), server::DayText(DateTimePicker1->date()));
    SE_UPDATE_DAY->execute();
    close();
}

void TfrmOpenDay::Button2Click()
{
    close();
}
