#pragma once
// TForm8: the version window. Created once at start and hidden between uses; About1Click shows
// it without making it modal, or only brings it to the front when it already stands. Its OK
// button (and the window's close button, and Escape) hide it again.

#include <QDialog>

class QLabel;
class TKorvaneStyleButton;

class TForm8 : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 650;
    static constexpr int kHeight = 250;

    explicit TForm8(QWidget* owner = nullptr);

    QLabel* Image1;                            // the version picture, filling the window
    TKorvaneStyleButton* KorvaneStyleButton1;  // "OK"

    // The menu's "バージョン情報 (&P)": one window, shown or brought to the front.
    void About1Click();

private:
    void KorvaneStyleButton1Click();
};
