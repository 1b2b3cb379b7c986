#ifndef CARDAREA_H
#define CARDAREA_H

#include <QScrollArea>

// The scroll area that holds the cards.
//
// It asks for the room of its first two rows of cards (of one, when there
// is only one), so that the splitter it sits in shows a unit of up to six
// modules without scrolling and gives the rest to what lies below; more
// rows scroll.
//
// Its scroll bars come and go as cards come and go, and the accessible
// interface Qt gives a scroll area counts only the bars shown, yet hands out
// a child by index without looking at that count: an accessibility client
// asking for a child by the count it read a moment before got a pointer
// from past the end of the list, and the program died in
// QAccessible::queryAccessibleInterface. This area's interface is a plain
// widget's: its children are its child widgets, shown or not, so their
// number stays put, and an index out of range gives none.
class CardArea : public QScrollArea
{
    Q_OBJECT
public:
    // Rows of cards the area makes room for before it scrolls.
    static constexpr int rowsShown = 2;

    explicit CardArea(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The height of the first rowsShown rows of the cards' grid; 0 when the
    // cards are not laid out in one.
    int rowsHeight() const;

    int askedHeight = 0;
};

#endif // CARDAREA_H
