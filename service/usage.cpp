/*
 * Prints the usage text to standard output in a fixed order, filling in the version and the return
 * values.
 */
#include "usage.h"
#include "texts.h"

#include <stdio.h>

void PrintUsage()
{
    printf(USAGE_VERSION, VERSION_TEXT);
    printf(USAGE_TITLE);
    printf(USAGE_INSTALL);
    printf(USAGE_INSTALL_1);
    printf(USAGE_INSTALL_2);
    printf(USAGE_INSTALL_3);
    printf(USAGE_REMOVE);
    printf(USAGE_RUN);
    printf(USAGE_STOP);
    printf(USAGE_RETURNS, -1, 0);
    printf(USAGE_LOG);
}
