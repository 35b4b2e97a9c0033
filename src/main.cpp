/*
 * Hands the command line to process_main and returns its result as the exit status.
 */
#include "app/program.h"

int main(int argc, char** argv) {
  return parvell::app::process_main(argc, argv);
}
