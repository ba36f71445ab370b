// Compiled only by the test layering_break, with the include paths of textio: it includes a
// header of app/, which stands above textio in the graph, so it must fail to compile.
#include "app/study.h"
