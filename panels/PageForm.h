#ifndef PAGEFORM_H
#define PAGEFORM_H

#include <QWidget>

#include <memory>

// A module page's Designer form, built on first use: when the page is first
// shown, or when it first shows a reading. With hundreds of modules most
// pages are never looked at, and building, polishing and sizing every one of
// them would hold up the first.
template <class Form>
class PageForm
{
public:
    explicit PageForm(QWidget *page) : page(page) {}

    Form *get()
    {
        if (!form) {
            form = std::make_unique<Form>();
            form->setupUi(page);
        }
        return form.get();
    }
    Form *operator->() { return get(); }

private:
    QWidget *page;
    std::unique_ptr<Form> form;
};

#endif // PAGEFORM_H
