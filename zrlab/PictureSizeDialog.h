#ifndef PICTURESIZEDIALOG_H
#define PICTURESIZEDIALOG_H

#include <QDialog>
#include <QSize>

namespace Ui {
class PictureSizeDialog;
}

// Asks for a picture's size in pixels and its resolution, starting from the
// last ones chosen; accepted, it keeps them for the next time.
class PictureSizeDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int smallestSide = 100;
    static constexpr int largestSide = 10000;
    static constexpr int lowestDpi = 50;
    static constexpr int highestDpi = 1200;

    explicit PictureSizeDialog(QWidget *parent = nullptr);
    ~PictureSizeDialog() override;

    QSize pixels() const;
    int dpi() const;
    void setPicture(const QSize &pixels, int dpi);

public slots:
    void accept() override;

private:
    void showPrinted();

    Ui::PictureSizeDialog *ui;
};

#endif // PICTURESIZEDIALOG_H
