#pragma once

#include "app/Dialogs.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class NumberEdit;

namespace db {
class Statement;
}

// The modal bid entry dialog: a new preliminary bid of the participant, or a firm offer on
// another participant's preliminary bid. The server decides whether the bid is taken.
class TFrmNewZay : public FormDialog
{
    Q_OBJECT
public:
    explicit TFrmNewZay(QWidget* parent = nullptr);

    bool Predvaritelniy; // true = new preliminary bid, false = offer on Reklama
    int Reklama;         // RE_ID of the preliminary bid answered; 0 for a new one
    int BuySale;         // RE_BS of the preliminary bid answered: 1 sale, 0 purchase

    // The preliminary bid an offer answers, as the board's row showed it. Set by the opener
    // before showing; the dialog then names it above the fields and fixes its instrument.
    struct OfferContext
    {
        int id = 0;
        QString bank;
        QString side;
        QString tool;
        int toolId = 0;
        double amount = 0;
        double rate = 0;
    };
    void setOfferContext(const OfferContext& context);
    QLabel* lbOffer; // what the offer answers; hidden for a new bid

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* edZayType;
    QGroupBox* GroupBox2;
    QRadioButton* rbSale;
    QRadioButton* rbBuy;
    QLabel* Label4;
    QComboBox* dbInstrument; // shows TO_NAME; item data is TO_ID
    QLabel* Label2;
    NumberEdit* cxSummaZay;
    QLabel* Label3;
    NumberEdit* cxKurs;
    QPushButton* btEnter;
    QPushButton* btClose;

    db::Statement* SE_ORDERTYPE;
    db::Statement* SE_INSTRUMENT;
    db::Statement* PL_NewZay;

    void btEnterClick();
    void btCloseClick();

protected:
    // Centred over the board that owns it rather than on the screen, filled while calls
    // wait inside libpq, and then the side's radio button takes the focus.
    void showEvent(QShowEvent* event) override;
    void shownByProgram() override;

private:
    void FormCreate();
    void FormShow() override;
    void fillInstruments();
    QString confirmationText() const;
    bool m_centred = false;
    OfferContext m_offer;
};
