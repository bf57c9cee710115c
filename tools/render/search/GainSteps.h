#pragma once

#include <functional>

// A search over one of Brimstack's gain knobs in its 0.01 dB steps: each trial renders at a step
// and measures the output, the trials are counted, and the result says where the search ended.
class GainSteps
{
public:
    struct Result
    {
        bool reached = false;
        float gainDb = 0.0f;
        double measured = 0.0;      // what the output measured at gainDb
        int trials = 0;
    };

    explicit GainSteps (const std::function<double (float gainDb)>& measureAt) : measure (measureAt) {}

    double at (int step)
    {
        ++result.trials;
        return measure ((float) step / 100.0f);
    }

    Result done (int step, double measured, bool reached)
    {
        result.reached = reached;
        result.gainDb = (float) step / 100.0f;
        result.measured = measured;
        return result;
    }

private:
    const std::function<double (float)>& measure;
    Result result;
};
