#pragma once
// TForm9: the splash picture that stands on the screen for three seconds while the program
// starts. It has no border, no caption and no way to close it early: the user's clicks, keys and
// the window manager's close all leave it standing, and it closes itself when Timer1 fires.

#include <QDialog>

#include <functional>

class QLabel;
class QTimer;

class TForm9 : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 140;
    static constexpr int kShowMs = 3000;

    explicit TForm9(QWidget* owner = nullptr);

    QLabel* Image1;  // the splash picture, filling the window
    QTimer* Timer1;  // kShowMs, single shot, started when the window is shown

    // Creates the splash, shows it modally (the caller waits the three seconds, while the loop
    // goes on dispatching), and destroys it. `whileShown`, when given, runs once kWorkDelayMs into
    // the three seconds, after the splash has been painted: start-up work that the user would
    // otherwise wait for after the splash.
    static constexpr int kWorkDelayMs = 200;
    static void ShowSplash(QWidget* owner, const std::function<void()>& whileShown = {});

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Escape and the like: ignored, the splash stays for its full time.
    void reject() override;

private:
    void Timer1Timer();
    bool timedOut_ = false;
};
