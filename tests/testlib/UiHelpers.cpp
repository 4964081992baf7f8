/*
 * Lets a test drive windows that block their caller, and inspect what those windows expose. Modal
 * dialogs run their own event loop inside the action, so a timer started beforehand ticks in that
 * loop and answers them from within. The accessibility part flattens a window's tree into a list
 * with paths, which is then filtered for nodes without a name. All of it relies on the application
 * object and belongs on the GUI thread.
 */
#include "testlib/UiHelpers.h"

#include <QAccessible>
#include <QRegularExpression>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace testlib {

SavedFile::SavedFile(const QString& path) : m_path(path)
{
    QFile file(path);
    m_existed = file.open(QIODevice::ReadOnly);
    if (m_existed)
        m_content = file.readAll();
}

void SavedFile::restore() const
{
    // Removed first in either case, so a file that the suite created disappears when there was
    // none to begin with.
    QFile::remove(m_path);
    if (m_existed) {
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly))
            file.write(m_content);
    }
}

QList<BoxSeen> CollectBoxes(const std::function<void()>& action, int idleMs)
{
    Q_UNUSED(idleMs);
    // OK is both the button asked for and the fallback, so a box without one is closed through
    // done(0).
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
        // Marked before the click, so a later tick that still finds this box open neither records
        // nor answers it twice.
        box->setProperty("testlibSeen", true);
        seen << BoxSeen{box->text(), box->windowTitle(), int(box->icon())};
        // button() returns null when the box lacks the requested button; asking for Yes on a box
        // with only OK therefore presses OK.
        QAbstractButton* chosen = box->button(QMessageBox::StandardButton(answer));
        QAbstractButton* ok = chosen ? chosen : box->button(QMessageBox::Ok);
        if (ok)
            ok->click();
        else
            box->done(0);
    });
    timer.start();
    // Blocks while boxes are open; the timer's ticks are delivered by their event loops, and boxes
    // opened in succession are each caught by a later tick.
    action();
    timer.stop();
    return seen;
}

void WithModal(const char* className, const std::function<void(QWidget*)>& onModal, const std::function<void()>& action,
               int timeoutMs)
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
            // Set before the callback, so it runs at most once even if the widget stays open
            // afterwards.
            done = true;
            onModal(modal);
        } else if (clock.elapsed() > timeoutMs) {
            // Past the limit, whatever modal is active is closed so that action can return;
            // onModal is then not called, and a caller that depends on it has to record that it
            // ran.
            done = true;
            if (modal)
                modal->close();
        }
    });
    timer.start();
    action();
    timer.stop();
}

// Takes the first match, and hidden windows count too, so callers that care about visibility must
// check it themselves.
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

namespace testlib {

namespace {

void collect(QAccessibleInterface* node, const QString& above, QList<AccessibleNode>& out, int depth)
{
    // Also covers a window with no accessible interface, which gives an empty list; the depth
    // limit bounds the recursion.
    if (!node || !node->isValid() || depth > 64)
        return;
    AccessibleNode n;
    n.role = int(node->role());
    n.name = node->text(QAccessible::Name);
    n.objectName = node->object() ? node->object()->objectName() : QString();
    // A button "btOk" in "panel" of "FrmMain" gets "FrmMain/panel/btOk"; an unnamed node in
    // between leaves an empty segment, as in "FrmMain//btOk".
    n.path = above.isEmpty() ? n.objectName : above + QLatin1Char('/') + n.objectName;
    out << n;
    // The rows and cells of item views are the data, not controls.
    const QAccessible::Role role = node->role();
    // The view itself is already in the list, so its own name is still checked.
    if (role == QAccessible::Tree || role == QAccessible::Table || role == QAccessible::List)
        return;
    const int children = node->childCount();
    for (int i = 0; i < children && i < 10000; ++i)
        collect(node->child(i), n.path, out, depth + 1);
}

} // namespace

QList<AccessibleNode> AccessibleTree(QWidget* window)
{
    QList<AccessibleNode> nodes;
    collect(QAccessible::queryAccessibleInterface(window), QString(), nodes, 0);
    return nodes;
}

} // namespace testlib

namespace testlib {

QStringList UnnamedControls(QWidget* window)
{
    // Texts, lines, pictures and the rows and cells of item views name themselves or need no
    // name; everything else a user can reach or that groups what a user can reach does.
    static const QList<QAccessible::Role> exempt{
        QAccessible::StaticText,   QAccessible::Separator, QAccessible::Border,
        QAccessible::Graphic,      QAccessible::Cell,      QAccessible::Row,
        QAccessible::ColumnHeader, QAccessible::RowHeader, QAccessible::MenuItem};
    QStringList unnamed;
    // Qt's own inner parts ("qt_scrollarea_viewport" and the like) are the toolkit's concern.
    const QRegularExpression toolkitPart(QStringLiteral("(^|/)qt_"));
    // A name of spaces alone counts as missing. The pattern is tested on the whole path, so nodes
    // below a toolkit part are passed over as well.
    for (const AccessibleNode& node : AccessibleTree(window))
        if (!exempt.contains(QAccessible::Role(node.role)) && node.name.trimmed().isEmpty()
            && !node.path.contains(toolkitPart))
            unnamed << QStringLiteral("%1 (role %2)").arg(node.path).arg(node.role);
    return unnamed;
}

QString AccessibleNameOf(QObject* object)
{
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(object);
    // The marker keeps an object without a node apart from one whose name is empty.
    return node && node->isValid() ? node->text(QAccessible::Name) : QStringLiteral("<absent>");
}

} // namespace testlib
