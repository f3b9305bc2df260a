#pragma once

#include <memory>

#include "toolkit/app.hpp"
#include "toolkit/prompt.hpp"

namespace orvane_launcher::ui {

// The application's prompt builder: every window prompt is the launcher's own question card.
std::shared_ptr<toolkit::PromptView> build_prompt(const toolkit::PromptRequest& request, toolkit::Window& window,
                                                  toolkit::App& app);

}  // namespace orvane_launcher::ui
