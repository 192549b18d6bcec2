#pragma once
// Native dialogs as the automation channel sees and answers them: the shown
// dialogs described, and answered the way a user would (a button pressed by
// its label, Escape, the window closed). UI thread only.

#include <string>

#include "platform/core/json.h"
#include "platform/core/result.h"

namespace tavrin::desktop {

// The dialogs now shown: title, message, type, the action buttons' labels in
// order, the default button's label, whether modal and whether owned.
Json describe_shown_dialogs();

// action: "press" (with `label`, and for a file chooser an optional `path`
// selected first), "escape" or "close". Acts on the most recent dialog.
Result<void> act_on_dialog(const Json& request);

}  // namespace tavrin::desktop
