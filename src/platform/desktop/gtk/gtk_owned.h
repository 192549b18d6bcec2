#pragma once
// An owner for GTK widgets that nothing else holds, such as a toplevel dialog
// or a menu not yet attached: destroying the widget, not just releasing a
// reference, is what ends its life.

#include <gtk/gtk.h>

#include <memory>

namespace tavrin::desktop {

struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

using DestroyedWidget = std::unique_ptr<GtkWidget, WidgetDestroy>;

}  // namespace tavrin::desktop
