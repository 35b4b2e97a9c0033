// parvell-swap A B: exchanges the two paths in one atomic step (renameat2 with
// RENAME_EXCHANGE) and prints "swapped", or "failed" when the exchange did not happen. The
// installation's administrator path runs the copy of the running bundle as root.
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc == 3 && renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    puts("swapped");
    return 0;
  }
  puts("failed");
  return 1;
}
