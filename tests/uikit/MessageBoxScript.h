#pragma once
// Test helper: scripts the message boxes. Every box asked for is recorded; the answers are given in
// order (mrOk when the script runs out). Restores the standard box when it goes.
#include <optional>
#include <deque>
#include <vector>

#include "uikit/QZDialogs.h"

class MessageBoxScript {
  public:
    MessageBoxScript() {
        m_previous.emplace([this](const TQZMessageBoxRequest& request) {
            Boxes.push_back(request);
            if (Answers.empty()) return mrOk;
            const TModalResult answer = Answers.front();
            Answers.pop_front();
            if (OnBox) OnBox(request);
            return answer;
        });
    }
    MessageBoxScript(const MessageBoxScript&) = delete;
    MessageBoxScript& operator=(const MessageBoxScript&) = delete;

    std::vector<TQZMessageBoxRequest> Boxes;
    std::deque<TModalResult> Answers;
    std::function<void(const TQZMessageBoxRequest&)> OnBox;

  private:
    std::optional<TQZScopedMessageBoxProc> m_previous;
};
