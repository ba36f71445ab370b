// pagebin: estimates by simulation the PFA and the CED of a two-sided CUSUM scheme on binomial
// observations whose success probability changes at a change point.
#include "app/program.h"
#include "sim/fast_engine.h"

int main() { pagebin::programEntry({pagebin::prepareStudyWithDefaults, pagebin::simulatePreparedRun}); }
