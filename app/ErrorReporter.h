#pragma once

#include <QString>
#include <exception>
#include <utility>

class QWidget;

// The one place where unexpected failures reach the user: a modal box with an error icon,
// the application's title as caption and the error's own text. Handlers that do not catch
// database errors are wrapped with Guarded(), which ends the handler and reports here.
void ReportError(const QString& text);
// A database error whose connection is gone is told in a Russian sentence, with the driver's
// own text on the second line for support; every other error keeps its own text.
void ReportException(const std::exception& e);
QString ConnectionLostText(const QString& driverText);

// Whether an event handler may start now: not while a call to the exchange waits. The
// windows take no input then, but a press can still arrive without input (an accessibility
// tool's press action, a queued click); such a handler is dropped, never run later, so that
// no second handler starts in the middle of the waiting one.
bool HandlerMayStart();

// Wraps an event handler so that it does not start while a call waits (HandlerMayStart) and
// an exception ends it and goes to ReportError. Usage:
//   connect(btRefresh, &QPushButton::clicked, this, Guarded([this] { btRefreshClick(); }));
template <class F>
auto Guarded(F f)
{
    return [f = std::move(f)](auto&&...) {
        if (!HandlerMayStart())
            return;
        try {
            f();
        } catch (const std::exception& e) {
            ReportException(e);
        }
    };
}

// Runs f at once, reporting an exception; true when f finished without one.
template <class F>
bool RunGuarded(F&& f)
{
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        ReportException(e);
        return false;
    }
}
