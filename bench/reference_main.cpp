// pagebin with every run on the plain reference engine, for whole-process comparisons with the
// program on the fast engine (bench/whole_process.py).
#include "app/program.h"
#include "sim/reference_engine.h"

int main() {
    pagebin::programEntry({[](const pagebin::SimulationParameters&) {}, pagebin::simulateRunReference});
}
