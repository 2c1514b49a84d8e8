// splashet: the logo screen. No arguments, no files; exit code 0.
#include "logo/logo.h"
#include "platform/bus.h"
#include "platform/pc_start.h"

int main(int argc, char** argv) {
  PcStart(argc, argv);
  ShowLogo();
  PcExit(0);
}
