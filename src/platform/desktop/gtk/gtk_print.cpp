// The page's print requests (window.print()). Normally the web view shows its
// own print dialog; under automation the job goes straight to a PDF file.

#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {
namespace {

// Carries the print's result from the signals to the observer; the window is held weakly, so a
// window closed during printing is not reported.
struct PrintJob {
  GtkApp* app;
  std::weak_ptr<GtkWindowHandle> window;
  std::string error;
};

// Returning FALSE leaves the request to the web view's own print dialog. When print_to_file is
// set, the operation is pointed at that PDF file, printed without a dialog, and TRUE claims the
// request.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* window = static_cast<GtkWindowHandle*>(data);
  GtkApp& app = window->app();
  if (!app.print_to_file) return FALSE;  // the web view's own dialog

  g_autoptr(GtkPrintSettings) settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  // The output setting takes a URI, so the file path is converted first.
  g_autofree char* uri = g_filename_to_uri(app.print_to_file->c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  webkit_print_operation_set_print_settings(operation, settings);

  // The job lives on the heap until "finished", whose handler deletes it. "failed" only records
  // the message, or "print failed" when none is given, so an empty error at "finished" means the
  // print succeeded.
  auto* job = new PrintJob{&app, window->weak_from_this(), {}};
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer d) {
                     static_cast<PrintJob*>(d)->error = error != nullptr ? error->message : "print failed";
                   }),
                   job);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer d) {
                     std::unique_ptr<PrintJob> done(static_cast<PrintJob*>(d));
                     auto target = done->window.lock();
                     if (target && done->app->print_finished_observer) {
                       done->app->print_finished_observer(*target, done->error);
                     }
                   }),
                   job);
  webkit_print_operation_print(operation);
  return TRUE;
}

}  // namespace

void GtkApp::connect_print_handler(GtkWindowHandle& window) {
  // The window is passed as user data; on_print reaches the app through it.
  g_signal_connect(window.view, "print", G_CALLBACK(on_print), &window);
}

}  // namespace tavrin::desktop
