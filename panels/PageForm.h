#ifndef PAGEFORM_H
#define PAGEFORM_H

#include <QWidget>

#include <functional>
#include <memory>

// A module page's Designer form, built on first use: when the page is first
// shown, or when it first shows a reading. With hundreds of modules most
// pages are never looked at, and building, polishing and sizing every one of
// them would hold up the first.
template <class Form>
class PageForm
{
public:
    // built runs once, right after the form is set up on the page.
    explicit PageForm(QWidget *page, std::function<void(Form *)> built = {})
        : page(page), built(std::move(built))
    {
    }

    Form *get()
    {
        if (!form) {
            form = std::make_unique<Form>();
            form->setupUi(page);
            if (built)
                built(form.get());
        }
        return form.get();
    }
    Form *operator->() { return get(); }

private:
    QWidget *page;
    std::function<void(Form *)> built;
    std::unique_ptr<Form> form;
};

#endif // PAGEFORM_H
