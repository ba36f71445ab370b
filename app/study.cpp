/*
 * Runs one study from seeding to report: the dialogue fills the parameters, the engine yields a
 * stopping time for each run, and the loop writes it out and sorts it into false alarms or delays
 * for the two closing quotients. The start point of each run goes to runStarts, which outlives
 * runStudy so that studyRunCycle can still answer during the ending. Arithmetic that cannot go on
 * leaves through raiseFatal.
 */
#include "app/study.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "errors/fatal.h"
#include "errors/interrupt.h"
#include "host/host.h"
#include "random/uniform.h"
#include "textio/answer_input.h"
#include "textio/console.h"
#include "textio/results_file.h"

namespace pagebin {

namespace {

RunStartRecord runStarts;

const std::vector<TargetKind> OneInteger{TargetKind::IntegerTarget};
const std::vector<TargetKind> OneDouble{TargetKind::DoubleTarget};
const std::vector<TargetKind> FourDoubles(4, TargetKind::DoubleTarget);

SimulationParameters conductDialogue() {
    SimulationParameters p;
    printLine(" This program estimates the PFA and the CED of Page's two-sided");
    printLine(" scheme, for a binomial distribution.");
    printLine(RunsQuestion);
    p.runs = readAnswer(OneInteger)[0].integer;
    printLine(ThetaBeforeQuestion);
    p.thetaBefore = readAnswer(OneDouble)[0].real;
    printLine(ThetaAfterQuestion);
    p.thetaAfter = readAnswer(OneDouble)[0].real;
    printLine(TrialsQuestion);
    p.trials = readAnswer(OneInteger)[0].integer;
    printLine(LimitsQuestion);
    printLine(" the output file is in 'c:\\vorel\\data\\pagebin.dat'");
    const std::vector<AnswerValue> limits = readAnswer(FourDoubles);
    p.kPlus = limits[0].real;
    p.hPlus = limits[1].real;
    p.kMinus = limits[2].real;
    p.hMinus = limits[3].real;
    printLine(TauQuestion);
    p.tau = readAnswer(OneInteger)[0].integer;
    return p;
}

double divide(long double numerator, long double denominator, FaultSite site) {
    // A study whose runs are all false alarms, say 5 of 5 with delay sum 0, divides 0 by 0 for the
    // CED and ends in Overflow instead of a report.
    if (denominator == 0.0L) {
        raiseFatal(numerator == 0.0L ? ErrorNumber::Overflow : ErrorNumber::DivisionByZero, site);
    }
    return static_cast<double>(numerator / denominator);
}

}  // namespace

StudyEstimates estimate(std::int32_t runs, std::int32_t falseAlarms, double delaySum) {
    const double runCount = runs;
    const double pfa = divide(falseAlarms, runCount, FaultSite::PfaDivision);
    const double ced = divide(delaySum, static_cast<long double>(runCount) - falseAlarms, FaultSite::CedDivision);
    return {pfa, ced};
}

std::optional<RunCycle> studyRunCycle() { return runStarts.cycle; }

void DelaySum::addRounded(std::int64_t delay) {
    // The conversion is exact, as add keeps whole_ below 2^53; from here on whole_ stands still
    // and value reads rounded_.
    if (!inDouble_) rounded_ = static_cast<double>(whole_);
    inDouble_ = true;
    rounded_ = static_cast<double>(static_cast<long double>(delay) + rounded_);
}

void runStudy(RunEngine engine) {
    runStarts = RunStartRecord{};
    const host::TimeOfDay now = host::current().localTimeOfDay();
    seedFromTimeOfDay(now.hours, now.minutes, now.seconds, now.hundredths);
    const SimulationParameters parameters = conductDialogue();
    DelaySum delaySum;
    std::int32_t falseAlarms = 0;
    openResults();
    host::current().startOutputTimer();
    StreamPoint runStart;
    const std::int32_t runs = parameters.runs;
    // The draws of an observation: none without trials.
    const std::int64_t observationDraws = std::max(parameters.trials, 0);
    if (runs >= 1) engine.prepare(parameters);
    for (std::int32_t run = 1; run <= runs; ++run) {
        statementCheck();
        recordRunStart(runStarts, runStart);
        const std::int32_t stopTime = engine.run(parameters);
        // With 20 trials and a stopping time of 150, the next run starts 3000 draws on; the
        // product is taken in 64 bits, as it can outgrow 32.
        runStart = advancedBy(runStart, observationDraws * stopTime);
        const IntegerLine line = integerLine(stopTime);
        printIntegerLine(line);
        writeResultLine(line);
        // With tau = 50, a stop at 49 is a false alarm and a stop at 50 a delay of 0.
        if (stopTime < parameters.tau) {
            ++falseAlarms;
        } else {
            // A negative tau can push the difference past 32 bits: 2147483647 - (-1) is
            // 2147483648, which ends the study.
            const std::int64_t delay = std::int64_t{stopTime} - parameters.tau;
            if (delay > std::numeric_limits<std::int32_t>::max()) {
                raiseFatal(ErrorNumber::Overflow, FaultSite::DelaySubtraction);
            }
            delaySum.add(delay);
        }
        // Checked before the loop's increment, which would overflow: a study of 2147483647 runs
        // ends here after its last run, without estimates.
        if (run == std::numeric_limits<std::int32_t>::max()) raiseFatal(ErrorNumber::Overflow, FaultSite::RunCounter);
    }
    closeResults();
    const StudyEstimates estimates = estimate(runs, falseAlarms, delaySum.value());
    printReport(estimates.pfa, estimates.ced);
}

}  // namespace pagebin
