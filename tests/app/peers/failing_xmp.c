/* Preloaded into the program by a start-up test: the XMP library's initialisation fails. */
#include <stdbool.h>

bool xmp_init(void) { return false; }
