// The bid entry dialog against a real exchange database: its two modes, the three input
// checks and where they put the focus, what it sends, refusals, closing, the tab order, and
// the number editors' handling of typed and pasted numbers.
#include "app/Messages.h"
#include "board/NumberEdit.h"
#include "board/U_NewZay.h"
#include "db/Statement.h"
#include "session/U_DM.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <memory>

using testlib::BoxSeen;
using testlib::CollectBoxes;
using testlib::TestDb;

namespace {

TestDb& Db()
{
    return TestDb::instance();
}

const QString Error100 = QStringLiteral("Код ошибки 100. Ваш курс введен отрицательный или равный на ноль!!!");
const QString Error101 = QStringLiteral("Код ошибки 101. Ваш объём введен отрицательный или равный на ноль!!!");
const QString Error102 = QStringLiteral("Код ошибки 102. Инструмент не указан!!!");

void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

} // namespace

class TstNewZay : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> owner; // stands in for the board that owns the dialog
    int aurora1 = 0;

    // A dialog as the board opens it, shown and active.
    std::unique_ptr<TFrmNewZay> open(bool preliminary, int reklama = 0, int buySale = 0)
    {
        auto dialog = std::make_unique<TFrmNewZay>(owner.get());
        dialog->Predvaritelniy = preliminary;
        if (!preliminary) {
            dialog->Reklama = reklama;
            dialog->BuySale = buySale;
        }
        dialog->show();
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("dialog not active");
        return dialog;
    }

    int reklama(const char* login, int bs, int tool = 1)
    {
        return Db()
            .scalar(
                QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_kurs) "
                               "SELECT (SELECT vs_day FROM su_system LIMIT 1), us_bank, us_id, $1, $3, 1000000, "
                               "12500 FROM mon_var_user WHERE us_login = $2 RETURNING re_id"),
                {bs, QString::fromLatin1(login), tool})
            .toInt();
    }

    QString lastAudit()
    {
        return Db()
            .scalar(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action = 'PKG_ACCEPT.NEW_ZAY' "
                                   "ORDER BY id DESC LIMIT 1"))
            .toString();
    }

    int auditCount()
    {
        return Db()
            .scalar(QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action = 'PKG_ACCEPT.NEW_ZAY'"))
            .toInt();
    }

private slots:
    void initTestCase()
    {
        Db().connectDataModule(this);
        owner = std::make_unique<QWidget>();
        owner->resize(1000, 800);
        owner->show();
        aurora1 = Db().scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = 'aurora1'")).toInt();
    }

    void cleanupTestCase() { owner.reset(); }

    void init()
    {
        Db().resetTrading();
        Db().exec(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day) "
                                 "SELECT us_id, (SELECT vs_day FROM su_system LIMIT 1) FROM mon_var_user"));
        Db().logIn(FrmDM->Sess, QStringLiteral("aurora1"));
        SessionContext.UserCode = aurora1;
        SessionContext.ClientCode = 101;
    }

    // A screen reader names each field by its label, and every control has a name.
    void accessibleNames()
    {
        auto dialog = open(true);
        QVERIFY2(testlib::UnnamedControls(dialog.get()).isEmpty(),
                 qPrintable(testlib::UnnamedControls(dialog.get()).join(QStringLiteral(", "))));
        QCOMPARE(testlib::AccessibleNameOf(dialog->edZayType), dialog->Label1->text());
        QCOMPARE(testlib::AccessibleNameOf(dialog->cxSummaZay), dialog->Label2->text());
        QCOMPARE(testlib::AccessibleNameOf(dialog->cxKurs), dialog->Label3->text());
        QCOMPARE(testlib::AccessibleNameOf(dialog->dbInstrument), dialog->Label4->text());
    }

    void modes_data()
    {
        QTest::addColumn<bool>("preliminary");
        QTest::addColumn<int>("buySale");
        QTest::addColumn<int>("orderType");
        QTest::addColumn<bool>("saleEnabled");
        QTest::addColumn<bool>("buyEnabled");
        QTest::addColumn<bool>("saleChecked");
        QTest::newRow("new bid") << true << 0 << 1 << true << true << false;
        QTest::newRow("offer on a sale") << false << 1 << 2 << false << true << false;
        QTest::newRow("offer on a purchase") << false << 0 << 2 << true << false << true;
        QTest::newRow("offer on an unknown side") << false << 7 << 2 << true << true << false;
    }

    void modes()
    {
        QFETCH(bool, preliminary);
        QFETCH(int, buySale);
        QFETCH(int, orderType);
        QFETCH(bool, saleEnabled);
        QFETCH(bool, buyEnabled);
        QFETCH(bool, saleChecked);

        auto dialog = open(preliminary, 5, buySale);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Подача заявки"));
        QCOMPARE(dialog->edZayType->text(),
                 Db().scalar(QStringLiteral("SELECT ot_name FROM mon_con_ordertype WHERE ot_id = $1"), {orderType})
                     .toString());
        QVERIFY(!dialog->edZayType->isEnabled());
        QCOMPARE(dialog->rbSale->isEnabled(), saleEnabled);
        QCOMPARE(dialog->rbBuy->isEnabled(), buyEnabled);
        QCOMPARE(dialog->rbSale->isChecked(), saleChecked);
        QCOMPARE(dialog->rbBuy->isChecked(), !saleChecked);

        QStringList listed;
        for (int i = 0; i < dialog->dbInstrument->count(); ++i)
            listed << dialog->dbInstrument->itemText(i);
        QStringList open;
        for (const QVariantList& row :
             Db().rows(QStringLiteral("SELECT to_name FROM su_tool WHERE to_pub = 1 ORDER BY to_id")))
            open << row[0].toString();
        QCOMPARE(listed, open);
        QCOMPARE(dialog->dbInstrument->currentIndex(), -1);
        QVERIFY(dialog->cxSummaZay->text().isEmpty() && dialog->cxKurs->text().isEmpty());
    }

    void checks_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("instrument");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("all empty") << ""
                                   << "" << false << Error100 << "cxKurs";
        QTest::newRow("bad rate and bad amount") << "-3"
                                                 << "-1" << true << Error100 << "cxKurs";
        QTest::newRow("zero rate") << "0"
                                   << "500" << true << Error100 << "cxKurs";
        QTest::newRow("rate fine, amount empty") << "12"
                                                 << "" << false << Error101 << "cxSummaZay";
        QTest::newRow("rate fine, amount negative") << "12"
                                                    << "-500" << true << Error101 << "cxSummaZay";
        QTest::newRow("no instrument") << "12"
                                       << "500" << false << Error102 << "dbInstrument";
        // A text that is not exactly one number gets the field's message, never a reading.
        QTest::newRow("rate 1.2.3") << "1.2.3"
                                    << "500" << true << Error100 << "cxKurs";
        QTest::newRow("rate with a letter") << "12650x"
                                            << "500" << true << Error100 << "cxKurs";
        QTest::newRow("amount with three decimals") << "12650.5"
                                                    << "1,234" << true << Error101 << "cxSummaZay";
        QTest::newRow("amount irregular groups") << "12650.5"
                                                 << "12 65" << true << Error101 << "cxSummaZay";
    }

    void checks()
    {
        QFETCH(QString, rate);
        QFETCH(QString, amount);
        QFETCH(bool, instrument);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        auto dialog = open(true);
        Type(dialog->cxKurs, rate);
        Type(dialog->cxSummaZay, amount);
        if (instrument)
            dialog->dbInstrument->setCurrentIndex(0);
        dialog->btEnter->setFocus();
        const int before = auditCount();
        const QList<BoxSeen> boxes = CollectBoxes([&] { dialog->btEnter->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, message);
        QCOMPARE(boxes[0].caption, Caption::SystemInfo);
        QCOMPARE(boxes[0].icon, int(QMessageBox::NoIcon));
        // The box gone, the dialog is active again (a window manager's part, done here by
        // hand) with the focus where the check put it.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
        QVERIFY(dialog->isVisible());
        QCOMPARE(auditCount(), before);
    }

    void sends_data()
    {
        QTest::addColumn<bool>("preliminary");
        QTest::addColumn<bool>("sale");
        QTest::newRow("new preliminary purchase") << true << false;
        QTest::newRow("new preliminary sale") << true << true;
        QTest::newRow("offer on a purchase") << false << true;
    }

    void sends()
    {
        QFETCH(bool, preliminary);
        QFETCH(bool, sale);
        const int answered = preliminary ? 0 : reklama("volga1", 0, 2);
        auto dialog = open(preliminary, answered, 0);
        if (sale)
            dialog->rbSale->click();
        const QString point = QLocale().decimalPoint();
        Type(dialog->cxSummaZay, QStringLiteral("250000"));
        Type(dialog->cxKurs, QStringLiteral("12510") + point + QStringLiteral("75"));
        dialog->dbInstrument->setCurrentIndex(1);
        const int tool = dialog->dbInstrument->currentData().toInt();

        const QList<BoxSeen> boxes = CollectBoxes([&] { dialog->btEnter->click(); });
        QCOMPARE(boxes.size(), 1);
        const QString audit = lastAudit();
        QVERIFY2(
            audit.startsWith(QStringLiteral("P_TOOL=%1 P_TREYDER=%2 P_PRED=%3 P_BS=%4 P_OBYOM=250000 P_KURS=12510.75 "
                                            "P_REKLAMA=%5: ")
                                 .arg(tool)
                                 .arg(aurora1)
                                 .arg(preliminary ? 1 : 0)
                                 .arg(sale ? 1 : 0)
                                 .arg(answered)),
            qPrintable(audit));
        QVERIFY(audit.endsWith(boxes[0].text));
        QVERIFY(!dialog->isVisible());
        const QString table = preliminary ? QStringLiteral(
                                  "SELECT count(*) FROM su_reklama WHERE re_trayder = $1 AND re_bs = $2 "
                                  "AND re_kol = 250000 AND re_kurs = 12510.75 AND re_cvi = $3")
                                          : QStringLiteral(
                                              "SELECT count(*) FROM su_taklif WHERE ta_trayder = $1 AND ta_bs = $2 "
                                              "AND ta_kol = 250000 AND ta_kurs = 12510.75 AND ta_cvi = $3 "
                                              "AND ta_reklama = $4");
        QVariantList params{aurora1, sale ? 1 : 0, tool};
        if (!preliminary)
            params << answered;
        QCOMPARE(Db().scalar(table, params).toInt(), 1);
    }

    void refusalKeepsDialogOpen()
    {
        // The server refuses an offer on the trader's own participant's bid.
        const int own = reklama("aurora2", 1);
        auto dialog = open(false, own, 1);
        Type(dialog->cxSummaZay, QStringLiteral("1000"));
        Type(dialog->cxKurs, QStringLiteral("12500"));
        dialog->dbInstrument->setCurrentIndex(0);
        const int before = auditCount();

        for (int press = 1; press <= 2; ++press) {
            const QList<BoxSeen> boxes = CollectBoxes([&] { dialog->btEnter->click(); });
            QCOMPARE(boxes.size(), 1);
            QVERIFY(lastAudit().endsWith(boxes[0].text));
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->cxSummaZay->value(), 1000.0);
            QCOMPARE(dialog->cxKurs->value(), 12500.0);
            QCOMPARE(dialog->dbInstrument->currentIndex(), 0);
            QVERIFY(dialog->rbBuy->isChecked());
        }
        QCOMPARE(auditCount(), before + 2);
        const QStringList details = [&] {
            QStringList out;
            for (const QVariantList& row :
                 Db().rows(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action = "
                                          "'PKG_ACCEPT.NEW_ZAY' ORDER BY id DESC LIMIT 2")))
                out << row[0].toString();
            return out;
        }();
        QCOMPARE(details[0], details[1]); // the same inputs sent again
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_taklif")).toInt(), 0);
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Закрыть") << "button" << true << false;
        QTest::newRow("close box") << "close" << true << false;
        QTest::newRow("Esc") << "esc" << false << false;
        // Enter presses the focused button, and no other.
        QTest::newRow("Enter on Ввести заявку") << "enter" << true << true;
        QTest::newRow("Enter on Закрыть") << "enter-close" << true << false;
        QTest::newRow("Enter in the rate") << "enter-rate" << false << false;
    }

    void closing()
    {
        QFETCH(QString, how);
        QFETCH(bool, closes);
        QFETCH(bool, sends);
        auto dialog = open(true);
        Type(dialog->cxSummaZay, QStringLiteral("1000"));
        Type(dialog->cxKurs, QStringLiteral("12500"));
        dialog->dbInstrument->setCurrentIndex(0);
        const int before = auditCount();
        const QList<BoxSeen> boxes = CollectBoxes([&] {
            if (how == "button") {
                dialog->btClose->click();
            } else if (how == "close") {
                dialog->close();
            } else if (how == "esc") {
                QTest::keyClick(dialog->cxKurs, Qt::Key_Escape);
            } else {
                QWidget* target = how == "enter"         ? static_cast<QWidget*>(dialog->btEnter)
                                  : how == "enter-close" ? static_cast<QWidget*>(dialog->btClose)
                                                         : static_cast<QWidget*>(dialog->cxKurs);
                target->setFocus();
                QTest::keyClick(target, Qt::Key_Return);
            }
        });
        QCOMPARE(boxes.size(), int(sends)); // the server's answer
        QCOMPARE(!dialog->isVisible(), closes);
        QCOMPARE(auditCount(), before + int(sends));
    }

    void tabOrder_data()
    {
        QTest::addColumn<bool>("preliminary");
        QTest::addColumn<int>("buySale");
        QTest::addColumn<QString>("first");
        QTest::newRow("new bid: Покупка selected") << true << 0 << "rbBuy";
        QTest::newRow("offer on a purchase: Продажа selected") << false << 0 << "rbSale";
    }

    void tabOrder()
    {
        QFETCH(bool, preliminary);
        QFETCH(int, buySale);
        QFETCH(QString, first);
        auto dialog = open(preliminary, 1, buySale);
        QStringList visited;
        for (int i = 0; i < 7; ++i) {
            QWidget* focus = QApplication::focusWidget();
            visited << (focus ? focus->objectName() : QString());
            QTest::keyClick(focus ? focus : dialog.get(), Qt::Key_Tab);
        }
        QCOMPARE(visited, QStringList({first, "cxSummaZay", "cxKurs", "dbInstrument", "btEnter", "btClose", first}));
    }

    void numberEditor_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed"); // typed key by key; "paste:" inserts at once
        QTest::addColumn<QString>("kept");  // the text the editor kept while focused
        QTest::addColumn<bool>("valid");    // reads as exactly one number
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown"); // after the focus left
        const QString nb = QStringLiteral("\u00A0");
        // Both separators read as the decimal one, in either locale.
        for (const char* loc : {"en_US", "ru_RU"}) {
            const QString l = QString::fromLatin1(loc);
            const QString g = l == "ru_RU" ? nb : QStringLiteral(",");
            const QString p = l == "ru_RU" ? QStringLiteral(",") : QStringLiteral(".");
            QTest::newRow(qPrintable(l + " 12650.5")) << l << "12650.5"
                                                      << "12650.5" << true << 12650.5 << "12" + g + "650" + p + "50";
            QTest::newRow(qPrintable(l + " 12650,5")) << l << "12650,5"
                                                      << "12650,5" << true << 12650.5 << "12" + g + "650" + p + "50";
            QTest::newRow(qPrintable(l + " 12 650,5")) << l << "12 650,5"
                                                       << "12 650,5" << true << 12650.5 << "12" + g + "650" + p + "50";
            QTest::newRow(qPrintable(l + " 12,650.5")) << l << "12,650.5"
                                                       << "12,650.5" << true << 12650.5 << "12" + g + "650" + p + "50";
            QTest::newRow(qPrintable(l + " 12.650,5")) << l << "12.650,5"
                                                       << "12.650,5" << true << 12650.5 << "12" + g + "650" + p + "50";
            QTest::newRow(qPrintable(l + " 1.234.567"))
                << l << "1.234.567"
                << "1.234.567" << true << 1234567.0 << "1" + g + "234" + g + "567" + p + "00";
            QTest::newRow(qPrintable(l + " pasted with blanks")) << l << "paste: \t12 650,50 \n"
                                                                 << " \t12 650,50 \n"
                                                                 << true << 12650.5 << "12" + g + "650" + p + "50";
            QTest::newRow(qPrintable(l + " pasted with no-break spaces"))
                << l << "paste:1" + nb + "234" + nb + "567,25"
                << "1" + nb + "234" + nb + "567,25" << true << 1234567.25 << "1" + g + "234" + g + "567" + p + "25";
            // No number at all: kept as typed, nothing dropped or rewritten, value 0.
            QTest::newRow(qPrintable(l + " 1.2.3")) << l << "1.2.3"
                                                    << "1.2.3" << false << 0.0 << "1.2.3";
            QTest::newRow(qPrintable(l + " arabic-indic digit")) << l << "\u0663"
                                                                 << "\u0663" << false << 0.0 << "\u0663";
            QTest::newRow(qPrintable(l + " three decimals")) << l << "12.345"
                                                             << "12.345" << false << 0.0 << "12.345";
            QTest::newRow(qPrintable(l + " 12,650 ambiguous")) << l << "12,650"
                                                               << "12,650" << false << 0.0 << "12,650";
            QTest::newRow(qPrintable(l + " letters")) << l << "a1b2"
                                                      << "a1b2" << false << 0.0 << "a1b2";
            QTest::newRow(qPrintable(l + " irregular groups")) << l << "1 2 3"
                                                               << "1 2 3" << false << 0.0 << "1 2 3";
            QTest::newRow(qPrintable(l + " two groupings")) << l << "1 234,567.5"
                                                            << "1 234,567.5" << false << 0.0 << "1 234,567.5";
            QTest::newRow(qPrintable(l + " two decimal points")) << l << "1.5.0,5"
                                                                 << "1.5.0,5" << false << 0.0 << "1.5.0,5";
        }
        QTest::newRow("en negative") << "en_US"
                                     << "-5"
                                     << "-5" << true << -5.0 << "-5.00";
        QTest::newRow("en 13 whole digits") << "en_US"
                                            << "1234567890123"
                                            << "1234567890123" << true << 1234567890123.0 << "1,234,567,890,123.00";
        QTest::newRow("en 14 whole digits") << "en_US"
                                            << "12345678901234"
                                            << "12345678901234" << false << 0.0 << "12345678901234";
        QTest::newRow("en paste too long") << "en_US"
                                           << "paste:99999999999999.99"
                                           << "99999999999999.99" << false << 0.0 << "99999999999999.99";
        QTest::newRow("ru keypad decimal key") << "ru_RU"
                                               << "1"
                                                  "\x01"
                                                  "5"
                                               << "1,5" << true << 1.5 << "1,50";
        QTest::newRow("en keypad decimal key") << "en_US"
                                               << "1"
                                                  "\x01"
                                                  "5"
                                               << "1.5" << true << 1.5 << "1.50";
        QTest::newRow("ru leading separator") << "ru_RU"
                                              << ",5"
                                              << ",5" << true << 0.5 << "0,50";
        QTest::newRow("empty") << "en_US"
                               << ""
                               << "" << true << 0.0 << "";
    }

    void numberEditor()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, valid);
        QFETCH(double, value);
        QFETCH(QString, shown);

        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        QWidget window;
        auto* edit = new NumberEdit(&window);
        auto* other = new QLineEdit(&window);
        other->move(0, 40);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        if (typed.startsWith(QLatin1String("paste:")))
            edit->insert(typed.mid(6));
        else
            for (QChar c : typed) {
                if (c == QChar(1)) { // the keypad's decimal key
                    QTest::keyClick(edit, Qt::Key_Period, Qt::KeypadModifier);
                } else if (c.unicode() > 0x7f) { // a layout's own character
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(edit, &press);
                } else {
                    QTest::keyClicks(edit, QString(c));
                }
            }
        QCOMPARE(edit->text(), kept);
        QCOMPARE(edit->isValid(), valid);
        QCOMPARE(edit->value(), value);
        QCOMPARE(edit->isEmpty(), kept.isEmpty());
        // A text that is no number is drawn in red.
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text) == QColor(Qt::red), !valid);
        other->setFocus();
        QCOMPARE(edit->text(), shown);
        QCOMPARE(edit->value(), value);
        // Back in the editor the number is there to be edited, without grouping.
        edit->setFocus();
        QCOMPARE(edit->value(), value);
        if (valid)
            QVERIFY(!edit->text().contains(QLocale().groupSeparator()) || kept.isEmpty());
        else
            QCOMPARE(edit->text(), kept);
        QLocale::setDefault(previous);
    }
};

QTEST_MAIN(TstNewZay)
#include "tst_newzay.moc"
