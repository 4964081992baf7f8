#include "testlib/UiHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace testlib {

QList<BoxSeen> CollectBoxes(const std::function<void()>& action, int idleMs)
{
    Q_UNUSED(idleMs);
    return AnswerBoxes(action, QMessageBox::Ok);
}

QList<BoxSeen> AnswerBoxes(const std::function<void()>& action, int answer)
{
    QList<BoxSeen> seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("testlibSeen").toBool())
            return;
        box->setProperty("testlibSeen", true);
        seen << BoxSeen{box->text(), box->windowTitle(), int(box->icon())};
        QAbstractButton* chosen = box->button(QMessageBox::StandardButton(answer));
        QAbstractButton* ok = chosen ? chosen : box->button(QMessageBox::Ok);
        if (ok)
            ok->click();
        else
            box->done(0);
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

void WithModal(const char* className, const std::function<void(QWidget*)>& onModal,
               const std::function<void()>& action, int timeoutMs)
{
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (done)
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->inherits(className)) {
            done = true;
            onModal(modal);
        } else if (clock.elapsed() > timeoutMs) {
            done = true;
            if (modal)
                modal->close();
        }
    });
    timer.start();
    action();
    timer.stop();
}

QWidget* FindWidget(const QString& objectName)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == objectName)
            return top;
        if (auto* found = top->findChild<QWidget*>(objectName))
            return found;
    }
    return nullptr;
}

} // namespace testlib
