// The same check as C++.
#include "header_test.c"
