// Prints the interface font that ui::choose_font takes through Qt's text system (the
// fontconfig database, so FONTCONFIG_FILE decides what is installed). For font_choice_test.
#include <cstdio>
#include <cstdlib>

#include "launcher/ui/font.hpp"
#include "toolkit/qt/application.hpp"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  toolkit::Application app(argc, argv, {"com.orvane.launcher", "Orvane Launcher"});
  std::printf("%s\n", orvane_launcher::ui::choose_font(app.text_system()).c_str());
  return 0;
}
