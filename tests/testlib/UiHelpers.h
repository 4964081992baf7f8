#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class QWidget;

namespace testlib {

// A file a suite changes (e.g. the terminal's settings file), as it was when taken: restore()
// puts it back, or removes it when there was none.
class SavedFile
{
public:
    explicit SavedFile(const QString& path);
    void restore() const;

private:
    QString m_path;
    QByteArray m_content;
    bool m_existed = false;
};

// What a modal message box showed before a test dismissed it.
struct BoxSeen
{
    QString text;
    QString caption;
    int icon = 0; // QMessageBox::Icon
};

// Runs action (which is expected to open one or more modal message boxes one after the other)
// and dismisses each box with its default/OK button as soon as it is visible. Returns what was
// seen, in order. Gives up waiting for further boxes after idleMs without one.
QList<BoxSeen> CollectBoxes(const std::function<void()>& action, int idleMs = 400);

// As CollectBoxes, answering each box with the given button (QMessageBox::StandardButton,
// e.g. Yes or No) where the box has it, else with its OK button.
QList<BoxSeen> AnswerBoxes(const std::function<void()>& action, int answer);

// Runs action while a timer waits for a modal widget of the given class name (e.g.
// "TFrmNewZay") and calls onModal with it; onModal is expected to close it.
void WithModal(const char* className, const std::function<void(QWidget*)>& onModal, const std::function<void()>& action,
               int timeoutMs = 10000);

// One node of a window's accessibility tree, as a screen reader sees it through Qt's
// accessibility interface.
struct AccessibleNode
{
    int role = 0;       // QAccessible::Role
    QString name;       // QAccessible::Name
    QString objectName; // of the object behind the node, empty when it has none
    QString path;       // the object names of the nodes above it and its own, joined by "/"
};

// Every node under window, depth first (the window itself first); the rows and cells of
// item views are left out.
QList<AccessibleNode> AccessibleTree(QWidget* window);

// The nodes under window that a screen reader needs a name for (controls, item views,
// containers, the window) and that have none, as "<path> (role <n>)".
QStringList UnnamedControls(QWidget* window);

// The name a screen reader is given for object; "<absent>" when it has no accessible node.
QString AccessibleNameOf(QObject* object);

// Finds a child by objectName anywhere under the top-level widgets; nullptr when absent.
QWidget* FindWidget(const QString& objectName);

} // namespace testlib
