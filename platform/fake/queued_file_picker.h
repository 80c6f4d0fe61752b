#pragma once

#include <optional>
#include <vector>

#include "platform/api/file_picker.h"

namespace ostrel::platform {

// Answers every pick with the next path the test queued (none: cancelled).
class QueuedFilePicker : public FilePicker {
 public:
  void pick(QWidget*, const FilePickerRequest& request, Done done) override {
    requests.push_back(request);
    std::optional<QString> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    done(answer);
  }

  std::vector<std::optional<QString>> answers;
  std::vector<FilePickerRequest> requests;
};

}  // namespace ostrel::platform
