#pragma once
// A modal progress window that runs one piece of work: it shows itself, runs the work method once it is
// up, and closes as soon as the work method returns. The button ("Cancel") only sets Cancelled; the work
// reads it between steps, updates ProgressBar and ProgressLabel, and lets events through
// (QCoreApplication::processEvents) for the button to be seen.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TQZProgressDialog : public QDialog {
    Q_OBJECT
  public:
    using TWorkMethod = std::function<void(TQZProgressDialog* dialog)>;

    explicit TQZProgressDialog(const std::string& caption, QWidget* parent = nullptr);

    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* OKButton = nullptr;
    bool Cancelled = false;

    // Shows the window modally and returns when it closes.
    void Execute(TWorkMethod workMethod);
    void OKButtonClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void RunWork();

    TWorkMethod m_workMethod;
    bool m_workStarted = false;
};
