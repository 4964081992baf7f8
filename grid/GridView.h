#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

namespace grid {

class GridModel;

// Draws a data cell in the content style, with thin lines between cells; the cells of the
// current row take the style's selection colours.
class CellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The grid's row area: a tree view so that group rows can hold their rows, with uniform
// row heights so that only the rows in sight are ever formatted. Group rows span the row
// with an expand box and "Caption : value (n)"; an empty grid shows its empty text.
class GridView : public QTreeView
{
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    void setEmptyText(const QString& text);
    QString emptyText() const { return m_emptyText; }
    // Re-reads the header's height after the band rows or wrapped captions changed.
    void refreshGeometries() { updateGeometries(); }
    // The expand box of a group row, in viewport coordinates.
    QRect expandBoxRect(const QModelIndex& index) const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_emptyText;
};

} // namespace grid
