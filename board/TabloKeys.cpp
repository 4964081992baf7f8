/*
 * Routes function keys and row activations to the board's actions. InstallKeys makes one shortcut
 * per key and hooks two grids, where an event filter catches Enter and the view's own signal
 * reports double-clicks. A second call on the same board would install everything twice.
 */
#include "board/TabloKeys.h"

#include "app/ErrorReporter.h"
#include "board/U_Tablo.h"
#include "grid/DataGrid.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>

#include <functional>

namespace tablo {

namespace {

// Enter on a grid's rows runs an action; double-clicks are signalled by the view itself.
class EnterOnRows : public QObject
{
public:
    // The view becomes the parent and so owns the filter, which needs no other keeper.
    EnterOnRows(QTreeView* view, std::function<void()> action) : QObject(view), m_action(std::move(action))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier
                && static_cast<QTreeView*>(watched)->currentIndex().isValid()) {
                // The key ends here, so the view does not act on Enter as well.
                m_action();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

void OnRowActivation(grid::DataGrid* grid, QObject* context, const std::function<void()>& action)
{
    QTreeView* view = grid->view();
    new EnterOnRows(view, action);
    QObject::connect(view, &QTreeView::doubleClicked, context, [action](const QModelIndex& index) {
        if (index.isValid())
            action();
    });
}

} // namespace

void InstallKeys(TFrmTablo* board)
{
    const auto key = [board](Qt::Key k, QPushButton* button) {
        auto* shortcut = new QShortcut(QKeySequence(k), board);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // The visibility test matters because click() by itself ignores a disabled button but not
        // a hidden one.
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
    };
    key(Qt::Key_F5, board->btRefresh);
    key(Qt::Key_F2, board->btNewZay);
    key(Qt::Key_F3, board->btPredlogat);
    key(Qt::Key_F9, board->btAccept);

    // click() does nothing on a disabled button, so the button's state governs row activation too.
    OnRowActivation(board->cxGrid2, board, [board] { board->btPredlogat->click(); });
    OnRowActivation(board->cxGrid4, board, Guarded([board] { board->askAccept(); }));
}

} // namespace tablo
