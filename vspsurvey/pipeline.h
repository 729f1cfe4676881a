// The survey pipeline: OUTDIR taken for this run, the inventory, the split
// of the survey into a directory per gather, the engine that runs them, and
// the results collected from the gathers' directories.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "vspsurvey/engines.h"
#include "vspsurvey/keys.h"
#include "vspsurvey/survey.h"

namespace vspsurvey {

// Exit statuses.
constexpr int kExitOk = 0;        // every gather complete
constexpr int kExitFailure = 1;   // a gather failed, bad input, or the run was stopped
constexpr int kExitUsage = 2;     // the command line cannot be used
constexpr int kExitNoFigure = 3;  // every gather complete, results written, a figure or plot not drawn

// What a survey run is asked to do.
struct SurveyRequest {
    bool inventory_only = false;
    bool dry_run = false;  // say what would run, be skipped or redone, and write nothing
    bool force = false;
    bool vspq = false;
    bool zero_scalars_as_one = false;
    SurveyFormat format = SurveyFormat::detect;  // --input-format
    Key key;
    std::string engine = "local";
    int jobs = 0;                                // 0: automatic (pool_size)
    int stop_grace_seconds = kStopGraceSeconds;  // local engine: SIGTERM to SIGKILL on a stop
    double gather_time_limit = 0.0;              // local engine: seconds a gather may run (0: no limit)
    SlurmOptions slurm;
    std::string dvel;  // this dvel instead of the one found (empty: found)
    std::string survey, outdir;
    std::vector<std::string> params;  // EMIN .. BWD, checked (empty with --inventory alone)
};

// run_survey: the whole run of `request`: the summary on `out`, progress
// and messages on `err`.
// Output: the exit status (kExitOk; kExitFailure when a gather failed,
//         was not run, or the run was stopped; kExitNoFigure when every
//         gather is complete but survey.png, or a gather's plots, were
//         not drawn).
// Notes:  Throws fields::Error for what stops the run as a whole (a survey
//         that cannot be read, an OUTDIR in use or that cannot be written,
//         a program not found, sbatch failing).
int run_survey(const SurveyRequest& request, std::ostream& out, std::ostream& err);

}  // namespace vspsurvey
