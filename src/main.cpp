#include "platform/core/panic.h"
#include "platform/core/system.h"
#include "shell/embedded_content.h"
#include "shell/startup.h"

int main() {
  tavrin::install_terminate_handler();
  tavrin::sys::return_large_blocks_when_freed();
  tavrin::shell::app_main(tavrin::shell::embedded_web_content());
}
