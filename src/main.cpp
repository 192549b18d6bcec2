/*
 * Routes uncaught exceptions to the fatal path, then runs the shell.
 */
#include "platform/core/panic.h"
#include "shell/embedded_content.h"
#include "shell/startup.h"

int main() {
  tavrin::install_terminate_handler();
  tavrin::shell::app_main(tavrin::shell::embedded_web_content());
}
