/*
 * Collects one bid from the dealer, checks it locally and hands it to a server call whose reply
 * decides whether the dialog closes. The constructor builds the fields, the two queries and the
 * call. The opener must then set Predvaritelniy and, for an offer, Reklama, BuySale and the
 * context before showing, because FormShow reads them to fill the lists and fix the side. Pressing
 * btEnter runs the checks, an optional confirmation and then PL_NewZay, which takes its values
 * straight from the widgets and these fields.
 */
#include "board/U_NewZay.h"

#include "app/Dialogs.h"
#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Messages.h"
#include "board/DealerConfirm.h"
#include "board/NumberEdit.h"
#include "db/Statement.h"
#include "platform/Log.h"
#include "server/ServerCall.h"
#include "server/TerminalCalls.h"
#include "session/U_DM.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y)
{
    auto* label = new QLabel(caption, parent);
    label->setFont(TahomaFont(13, true)); // before Place sizes it to its text
    return Place(label, name, x, y);
}

QGroupBox* MakeFrame(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* frame = Place(new QGroupBox(parent), name, x, y, w, h);
    frame->setFocusPolicy(Qt::NoFocus);
    return frame;
}

// Neither button is the dialog's default or cancel button.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int x)
{
    auto* button = Place(PlainButton(parent, caption), name, x, 395, 150, 32);
    button->setFont(TahomaFont(11, true));
    return button;
}

// These refusals are decided in btEnterClick before anything is sent; the text shown after the
// call comes from the server's reply instead.
const QString Error100 = QStringLiteral("Код ошибки 100. Ваш курс введен отрицательный или равный на ноль!!!");
const QString Error101 = QStringLiteral("Код ошибки 101. Ваш объём введен отрицательный или равный на ноль!!!");
const QString Error102 = QStringLiteral("Код ошибки 102. Инструмент не указан!!!");

} // namespace

TFrmNewZay::TFrmNewZay(QWidget* parent)
    : FormDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FrmNewZay"));
    setWindowTitle(QStringLiteral("Подача заявки"));
    setFont(TahomaFont(11));
    resize(684, 466);

    // Above the fields: the preliminary bid an offer answers, in two lines.
    lbOffer = Place(new QLabel(this), "lbOffer", 40, 4, 600, 34);
    lbOffer->setFont(TahomaFont(11, true));
    lbOffer->setWordWrap(true);
    lbOffer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbOffer->setVisible(false);

    GroupBox1 = MakeFrame(this, "GroupBox1", 40, 40, 600, 320);
    Label1 = MakeLabel(GroupBox1, "Label1", QStringLiteral("Тип заявки"), 40, 40);
    edZayType = Place(new QLineEdit(GroupBox1), "edZayType", 160, 39, 380, 21);
    edZayType->setEnabled(false);
    // Display only, yet it has to be read: its text keeps the normal colour.
    QPalette typePalette = edZayType->palette();
    typePalette.setColor(QPalette::Disabled, QPalette::Text, typePalette.color(QPalette::Active, QPalette::Text));
    edZayType->setPalette(typePalette);

    GroupBox2 = MakeFrame(GroupBox1, "GroupBox2", 40, 100, 500, 41);
    rbSale = Place(new QRadioButton(GroupBox2), "rbSale", 72, 12, 113, 17);
    rbSale->setText(QStringLiteral("Продажа"));
    rbBuy = Place(new QRadioButton(GroupBox2), "rbBuy", 270, 12, 113, 17);
    rbBuy->setText(QStringLiteral("Покупка"));
    // The larger bold font is set after Place has given the buttons 113 by 17, so adjustSize has
    // to enlarge them or the captions could be cut off.
    for (QRadioButton* side : {rbSale, rbBuy}) {
        side->setFont(TahomaFont(13, true));
        side->adjustSize();
    }
    // A new preliminary bid starts on purchase, since FormShow leaves the choice alone for it; for
    // an offer FormShow may move the mark to sale.
    rbBuy->setChecked(true);

    Label4 = MakeLabel(GroupBox1, "Label4", QStringLiteral("Инструмент"), 40, 181);
    dbInstrument = Place(new QComboBox(GroupBox1), "dbInstrument", 310, 176, 230, 21);
    Label2 = MakeLabel(GroupBox1, "Label2", QStringLiteral("Сумма заявки"), 40, 229);
    cxSummaZay = Place(new NumberEdit(GroupBox1), "cxSummaZay", 310, 228, 230, 21);
    Label3 = MakeLabel(GroupBox1, "Label3", QStringLiteral("Курс"), 40, 274);
    cxKurs = Place(new NumberEdit(GroupBox1), "cxKurs", 310, 273, 230, 21);

    // Each field is named by its label, for screen readers; the side's frame by its choice.
    Label1->setBuddy(edZayType);
    Label4->setBuddy(dbInstrument);
    // The drop-down list is a widget of its own, so the label's buddy link does not name it.
    dbInstrument->view()->setAccessibleName(Label4->text());
    Label2->setBuddy(cxSummaZay);
    Label3->setBuddy(cxKurs);
    GroupBox1->setAccessibleName(windowTitle());
    GroupBox2->setAccessibleName(QStringLiteral("Продажа или покупка"));

    btEnter = MakeButton(this, "btEnter", QStringLiteral("Ввести заявку"), 152);
    btClose = MakeButton(this, "btClose", QStringLiteral("Закрыть"), 350);

    // Radio buttons of one parent form one group: only the checked one is a tab stop.
    setTabOrder(rbSale, rbBuy);
    setTabOrder(rbBuy, cxSummaZay);
    setTabOrder(cxSummaZay, cxKurs);
    setTabOrder(cxKurs, dbInstrument);
    setTabOrder(dbInstrument, btEnter);
    setTabOrder(btEnter, btClose);

    SE_ORDERTYPE = NewStatement(this, "SE_ORDERTYPE",
                                QStringLiteral("SELECT * FROM MON_CON_ORDERTYPE WHERE OT_ID=:P_PREDVAR"));
    SE_ORDERTYPE->declareParam(QStringLiteral("P_PREDVAR"), db::ParamType::Integer);
    SE_INSTRUMENT = NewStatement(this, "SE_INSTRUMENT",
                                 QStringLiteral("SELECT * FROM SU_TOOL WHERE TO_PUB=1 ORDER BY TO_ID"));
    PL_NewZay = NewCall(this, "PL_NewZay", server::NewZayCall());

    connect(btEnter, &QPushButton::clicked, this, Guarded([this] { btEnterClick(); }));
    connect(btClose, &QPushButton::clicked, this, [this] { btCloseClick(); });

    FormCreate();
}

// These defaults describe an offer on bid 0, not a new bid, so an opener that wants a new bid has
// to set Predvaritelniy itself.
void TFrmNewZay::FormCreate()
{
    Predvaritelniy = false;
    Reklama = 0;
    BuySale = 0;
}

// Supplies only what is displayed and the instrument to fix. The server call sends Reklama and the
// side follows BuySale, so the opener sets those separately, with Reklama equal to context.id. An
// id of 0 hides the line and leaves the instrument free.
void TFrmNewZay::setOfferContext(const OfferContext& context)
{
    m_offer = context;
    // Two lines by design, so that no figure is split: who, then what.
    lbOffer->setText(QStringLiteral("Ответ на предварительную заявку № %1: %2\n%3, %4, сумма %5, курс %6")
                         .arg(context.id)
                         .arg(context.bank, context.side.toLower(), context.tool, dealer::Money(context.amount),
                              dealer::Money(context.rate)));
    lbOffer->setVisible(context.id != 0);
}

void TFrmNewZay::showEvent(QShowEvent* event)
{
    if (!m_centred && parentWidget()) {
        // Centred over the board that owns the dialog, wherever that board sits.
        m_centred = true;
        QWidget* owner = parentWidget();
        // A dialog is a top-level window and move takes screen coordinates, hence the mapping from
        // the board's own. At 684 by 466 the corner lands 342 left of and 233 above the board's
        // centre.
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    FormDialog::showEvent(event);
}

// Focus is set after FormShow because that step may disable one side and check the other, and a
// disabled button cannot take the focus. The inner block ends the libpq waiting mode as soon as
// the lists are filled.
void TFrmNewZay::shownByProgram()
{
    {
        const db::Session::WaitInsideLibpq whileShown(CurrentSession());
        RunGuarded([this] { FormShow(); });
    }
    (rbSale->isChecked() ? static_cast<QWidget*>(rbSale) : rbBuy)->setFocus();
}

void TFrmNewZay::FormShow()
{
    SE_ORDERTYPE->close();
    // The order type is keyed 1 for preliminary and 2 for an offer, unlike P_PRED of the call,
    // which uses 1 and 0.
    SE_ORDERTYPE->setParam(QStringLiteral("P_PREDVAR"), Predvaritelniy ? 1 : 2);
    SE_ORDERTYPE->open();

    SE_INSTRUMENT->close();
    SE_INSTRUMENT->open();
    fillInstruments();
    // An offer is in the instrument of the bid it answers: chosen and fixed, where listed.
    if (!Predvaritelniy && m_offer.id != 0) {
        // When the bid's instrument is not in the list, findData gives -1: the box stays enabled
        // and the dealer has to choose.
        const int listed = dbInstrument->findData(m_offer.toolId);
        if (listed >= 0)
            dbInstrument->setCurrentIndex(listed);
        dbInstrument->setEnabled(listed < 0);
    }

    edZayType->setText(SE_ORDERTYPE->field(QStringLiteral("OT_NAME")).toString());

    // An offer takes the side opposite to the bid: BuySale 1 (a sale) leaves only purchase, 0
    // leaves only sale. Any other value leaves both buttons as they were.
    if (Predvaritelniy) {
        rbSale->setEnabled(true);
        rbBuy->setEnabled(true);
    } else if (BuySale == 1) {
        rbSale->setEnabled(false);
        rbBuy->setChecked(true);
    } else if (BuySale == 0) {
        rbBuy->setEnabled(false);
        rbSale->setChecked(true);
    }
}

// The list shows the instruments as the statement read them; a choice made before stays
// when its instrument is still listed.
void TFrmNewZay::fillInstruments()
{
    // Read before clear, which drops the current index and its data.
    const QVariant chosen = dbInstrument->currentIndex() >= 0 ? dbInstrument->currentData() : QVariant();
    dbInstrument->clear();
    const int idColumn = SE_INSTRUMENT->columnIndex(QStringLiteral("TO_ID"));
    const int nameColumn = SE_INSTRUMENT->columnIndex(QStringLiteral("TO_NAME"));
    for (int row = 0; row < SE_INSTRUMENT->rowCount(); ++row)
        dbInstrument->addItem(SE_INSTRUMENT->value(row, nameColumn).toString(), SE_INSTRUMENT->value(row, idColumn));
    // Adding the first item to an empty combo box selects it by itself. Setting -1 undoes that, so
    // an instrument is never picked without the dealer's choice; findData also gives -1 when the
    // earlier one is gone.
    dbInstrument->setCurrentIndex(chosen.isValid() ? dbInstrument->findData(chosen) : -1);
}

// Checks rate, amount and instrument in that order and stops at the first failure with the focus
// on that field, so one message appears per press.
void TFrmNewZay::btEnterClick()
{
    // A text that is no number counts as no number: refused, never read as another one.
    if (!cxKurs->isValid() || cxKurs->value() <= 0) {
        ShowMessage(this, Error100, Caption::SystemInfo);
        cxKurs->setFocus();
        return;
    }
    if (!cxSummaZay->isValid() || cxSummaZay->value() <= 0) {
        ShowMessage(this, Error101, Caption::SystemInfo);
        cxSummaZay->setFocus();
        return;
    }
    // Item data that is null or not a number converts to 0 and is refused here as well.
    if (dbInstrument->currentIndex() < 0 || dbInstrument->currentData().toLongLong() <= 0) {
        ShowMessage(this, Error102, Caption::SystemInfo);
        dbInstrument->setFocus();
        return;
    }

    // Asked only after the checks, so the question quotes values that have passed them.
    if (dealer::ConfirmationWanted() && !dealer::Ask(this, confirmationText()))
        return;

    PL_NewZay->close();
    PL_NewZay->setParam(QStringLiteral("P_TOOL"), dbInstrument->currentData().toLongLong());
    PL_NewZay->setParam(QStringLiteral("P_TREYDER"), SessionContext.UserCode);
    PL_NewZay->setParam(QStringLiteral("P_PRED"), Predvaritelniy ? 1 : 0);
    // This is the dealer's own side, 1 for sale and 0 for purchase. Answering a sale bid (BuySale
    // 1) leaves rbBuy checked, so P_BS goes out as 0.
    PL_NewZay->setParam(QStringLiteral("P_BS"), rbSale->isChecked() ? 1 : 0);
    PL_NewZay->setParam(QStringLiteral("P_OBYOM"), cxSummaZay->value());
    PL_NewZay->setParam(QStringLiteral("P_KURS"), cxKurs->value());
    // Stays 0 for a new bid, because the board sets Reklama only for offers.
    PL_NewZay->setParam(QStringLiteral("P_REKLAMA"), Reklama);
    PL_NewZay->execute();

    const server::ResultPair result = server::ReadResultPair(*PL_NewZay);
    qCInfo(lcBoard, "PL_NewZay (preliminary %d, answering %lld): code %d, %s", Predvaritelniy ? 1 : 0,
           qlonglong(Reklama), result.code, qUtf8Printable(result.message));
    ShowMessage(this, result.message, Caption::SystemInfo);
    // On a refusal the dialog stays open with its entries, ready to be corrected and sent again.
    // Closing ends exec in the board, which then deletes the dialog and rereads its panes.
    if (result.done())
        close();
}

// Reads the same widgets that btEnterClick sends from. The counterparty is the bank and bid number
// when a context was set, any participant for a preliminary bid, and otherwise just the number in
// Reklama.
QString TFrmNewZay::confirmationText() const
{
    const QString side = rbSale->isChecked() ? QStringLiteral("Продажа") : QStringLiteral("Покупка");
    const QString counterparty =
        !Predvaritelniy && m_offer.id != 0
            ? QStringLiteral("%1 (предварительная заявка № %2)").arg(m_offer.bank).arg(m_offer.id)
        : Predvaritelniy ? QStringLiteral("любой участник")
                         : QStringLiteral("предварительная заявка № %1").arg(Reklama);
    return QStringLiteral("Отправить заявку?\n\n%1 %2\nСумма: %3\nКурс: %4\nКонтрагент: %5")
        .arg(side, dbInstrument->currentText(), dealer::Money(cxSummaZay->value()), dealer::Money(cxKurs->value()),
             counterparty);
}

// Sends nothing, yet the board still refreshes, since it does so after exec returns however the
// dialog was closed.
void TFrmNewZay::btCloseClick()
{
    close();
}
