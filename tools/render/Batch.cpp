/*
 * Renders several inputs into one folder on a pool of threads, then reports how each went. Workers
 * draw job numbers from a shared counter and write just the slots of the job they drew, so the job
 * list and the reports need no lock. A file's failure is kept in its report and the others go on.
 * The calling thread must be JUCE's message thread: it dispatches messages until the last file is
 * done, joins the workers, and then prints the results and picks the exit code.
 */
#include "Batch.h"

#include "Failure.h"
#include "Interrupt.h"
#include "ProgressBar.h"
#include "Render.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

namespace
{
    // Outputs that would land on an input, or on each other, are refused before anything runs.
    std::optional<Failure> refusal (const Options& options, const Job& job, const std::vector<Job>& jobs, size_t index)
    {
        if (! options.overwrite && sameFile (job.input.getParentDirectory(), options.outDir))
            return Failure { Failure::output, job.input.getFileName() + ": refusing to render into " + options.outDir.getFullPathName()
                                                  + ", the input's own folder; choose another --out-dir, or give --overwrite to replace the inputs" };

        // Looking only at earlier jobs lets the first of two equal names keep the output and
        // refuses the second, whichever worker gets there first.
        for (size_t other = 0; other < index; ++other)
            if (jobs[other].output == job.output)
                return Failure { Failure::output, job.input.getFileName() + ": another input has the same name, and "
                                                      + job.output.getFullPathName() + " is written once" };

        return std::nullopt;
    }

    FileReport failed (const Job& job, const Failure& failure)
    {
        FileReport report;
        report.input = job.input;
        report.output = job.output;
        report.failure = failure;
        return report;
    }

    // The first failure in input order gives the code, unless a file was interrupted: codes 3 and
    // 5 give 3, but 3, 130 and 5 give 130. No failure gives 0.
    int exitCode (const std::vector<FileReport>& reports)
    {
        int code = 0;

        for (const auto& r : reports)
            if (r.failure.has_value() && (code == 0 || r.failure->code > Failure::interrupted))
                code = r.failure->code;

        return code;
    }
}

int renderBatch (const Options& options)
{
    if (! options.outDir.isDirectory())
        throw Failure { Failure::output, "cannot render into " + options.outDir.getFullPathName() + ": no such folder" };

    const auto count = (size_t) options.inputs.size();
    std::vector<Job> jobs;
    std::vector<FileReport> reports (count);

    for (const auto& input : options.inputs)
        jobs.push_back ({ input, options.outDir.getChildFile (input.getFileName()), {} });

    // Each file's fraction done, from 0: the progress is drawn before every worker has begun.
    std::unique_ptr<std::atomic<double>[]> done (new std::atomic<double>[count]());
    std::atomic<size_t> next { 0 }, finished { 0 };

    const auto work = [&]
    {
        // Each worker leaves on its first number past the end, so three files and two workers
        // leave the counter at 5.
        for (size_t i; (i = next++) < count;)
        {
            const auto& job = jobs[i];

            // An exception that left a thread's function would end the whole process. Failure does
            // not derive from std::exception, so it needs a handler of its own.
            try
            {
                if (auto refused = refusal (options, job, jobs, i))
                    throw *refused;

                Interrupt::check (job.output);
                reports[i] = renderFile (options, job, [&] (double fraction) { done[i] = fraction; });
            }
            catch (const Failure& failure)
            {
                reports[i] = failed (job, failure);
            }
            catch (const std::exception& e)
            {
                reports[i] = failed (job, { (Failure::Code) 1, job.input.getFileName() + ": " + e.what() });
            }

            done[i] = 1.0;

            // Failed files count as finished too, or the loop below would not end. The increment
            // is atomic, so one worker alone sees the full count.
            if (++finished == count)
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    };

    // The plug-ins are loaded and prepared on this thread, the message thread, while the workers
    // wait for it; between those calls it draws the progress.
    {
        ProgressBar bar (! options.quiet && isatty (2));
        // Declared after the bar, the timer is destroyed before it and cannot draw on a bar that
        // is gone.
        juce::TimedCallback redraw ([&]
        {
            // The mean over all files: of four, one finished and one half done give 1.5 / 4 =
            // 0.375.
            double sum = 0.0;
            for (size_t i = 0; i < count; ++i)
                sum += done[i];

            bar.update (sum / (double) count, juce::String ((int) finished) + " of " + juce::String ((int) count) + " files");
        });
        redraw.startTimer (100);

        // Without a number of jobs, one worker per CPU, but no more than there are files: 8 CPUs
        // and 3 files give 3.
        const auto numWorkers = (size_t) juce::jlimit (1, (int) count, options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
        std::vector<std::thread> workers;
        for (size_t w = 0; w < numWorkers; ++w)
            workers.emplace_back (work);

        // This must come before the joins: a join here first would block the thread the workers
        // wait for, and neither would go on.
        juce::MessageManager::getInstance()->runDispatchLoop();

        for (auto& worker : workers)
            worker.join();
    }

    for (const auto& r : reports)
        if (r.failure.has_value())
            std::cerr << "brimstack-render: " << r.failure->message << "\n";

    const auto rendered = std::count_if (reports.begin(), reports.end(), [] (const FileReport& r) { return ! r.failure.has_value(); });
    std::cout << rendered << " of " << count << " files rendered into " << options.outDir.getFullPathName() << "\n";
    Report::printSummary (reports);

    if (options.json != juce::File())
        Report::writeJson (options.json, reports);

    return exitCode (reports);
}
