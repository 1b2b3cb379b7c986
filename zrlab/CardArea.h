#ifndef CARDAREA_H
#define CARDAREA_H

#include <QScrollArea>

// The scroll area that holds the cards. Its scroll bars come and go as cards
// come and go, and the accessible interface Qt gives a scroll area counts
// only the bars shown, yet hands out a child by index without looking at
// that count: an accessibility client asking for a child by the count it
// read a moment before got a pointer from past the end of the list, and the
// program died in QAccessible::queryAccessibleInterface. This area's
// interface is a plain widget's: its children are its child widgets, shown
// or not, so their number stays put, and an index out of range gives none.
class CardArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit CardArea(QWidget *parent = nullptr);
};

#endif // CARDAREA_H
