#include "platform/core/panic.h"
#include "shell/startup.h"

int main() {
  tavrin::install_terminate_handler();
  tavrin::shell::app_main();
}
