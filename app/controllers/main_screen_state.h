#pragma once

namespace ostrel {

// What other parts of the App reach on the main screen through the
// controller's main-screen key. The main screen implements it and registers
// itself under ControllerKeys::mainScreenKey while it is built.
class MainScreenState {
 public:
  virtual ~MainScreenState() = default;
};

}  // namespace ostrel
