#include "cli/Batch.h"

#include "Failure.h"
#include "cli/EarlierReport.h"
#include "cli/Interrupt.h"
#include "cli/ProgressBar.h"
#include "Render.h"
#include "search/CodecRounds.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
    // The inputs as given, each folder among them standing for the audio files in it, in name
    // order. Hidden files are not inputs: a stopped run leaves its temporaries hidden.
    juce::Array<juce::File> audioFilesIn (const juce::Array<juce::File>& given)
    {
        juce::Array<juce::File> files;

        for (const auto& input : given)
        {
            if (! input.isDirectory())
            {
                files.add (input);
                continue;
            }

            auto inside = input.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*");
            inside.removeIf ([] (const juce::File& f) { return ! f.hasFileExtension ("wav;wave;rf64;aif;aiff;aifc;flac;w64;caf;mp3;ogg;oga;opus"); });

            if (inside.isEmpty())
                refuse (Failure::input, "no audio files in the folder " + input.getFullPathName());

            std::sort (inside.begin(), inside.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
            files.addArray (inside);
        }

        return files;
    }

    // Outputs that would land on an input, or on each other, are refused before anything runs.
    std::optional<Failure> refusal (const Options& options, const Job& job, const std::vector<Job>& jobs, size_t index)
    {
        if (! options.overwrite && sameFile (job.input.getParentDirectory(), options.outDir))
            return Failure { Failure::output, job.input.getFileName() + ": refusing to render into " + options.outDir.getFullPathName()
                                                  + ", the input's own folder; choose another --out-dir, or give --overwrite to replace the inputs" };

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

    int exitCode (const std::vector<FileReport>& reports)
    {
        int code = 0;

        for (const auto& r : reports)
            if (r.failure.has_value() && (code == 0 || r.failure->code > Failure::interrupted))
                code = r.failure->code;

        return code;
    }

    // fn (i) for i in [0, count), on up to `workers` threads at once; each failure is kept for
    // its index.
    std::vector<std::optional<Failure>> inParallel (size_t count, size_t workers, const std::function<void (size_t)>& fn)
    {
        std::vector<std::optional<Failure>> failures (count);
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> threads;

        for (size_t w = 0; w < juce::jmin (workers, count); ++w)
            threads.emplace_back ([&]
            {
                for (size_t i; (i = next++) < count;)
                {
                    try
                    {
                        fn (i);
                    }
                    catch (const Failure& failure)
                    {
                        failures[i] = failure;
                    }
                    catch (const std::exception& e)
                    {
                        failures[i] = Failure { (Failure::Code) 1, e.what() };
                    }
                }
            });

        for (auto& thread : threads)
            thread.join();

        return failures;
    }

    // The index of the first failure, or none.
    std::optional<size_t> firstFailure (const std::vector<std::optional<Failure>>& failures)
    {
        const auto first = std::find_if (failures.begin(), failures.end(), [] (const auto& f) { return f.has_value(); });
        return first == failures.end() ? std::nullopt : std::optional ((size_t) (first - failures.begin()));
    }

    // The first failure, as every file's: an album is rendered whole or not at all.
    void failAll (const std::vector<Job>& jobs, std::vector<FileReport>& reports, const std::vector<std::optional<Failure>>& failures)
    {
        const auto first = *firstFailure (failures);
        const auto& culprit = jobs[first].input.getFileName();

        for (size_t i = 0; i < jobs.size(); ++i)
            reports[i] = failed (jobs[i], failures[i].value_or (Failure { failures[first]->code, jobs[i].input.getFileName() + ": not rendered, as the album's "
                                                                                                 + culprit + " cannot be" }));
    }

    // --album: every file with one pair of gains, found for them all as one programme: its
    // loudness on the target, every file's true peak under the limit. Each pass renders the
    // files side by side.
    std::optional<AlbumReport> renderAlbum (const Options& options, const std::vector<Job>& jobs, std::vector<FileReport>& reports,
                                            std::atomic<double>* done, size_t workers)
    {
        const auto count = jobs.size();
        std::vector<std::unique_ptr<Track>> tracks (count);
        const juce::ScopeGuard dropTracks { [&] { inParallel (count, workers, [&] (size_t i) { tracks[i].reset(); }); } };
        const auto fail = [&] (const std::vector<std::optional<Failure>>& failures)
        {
            failAll (jobs, reports, failures);
            return std::nullopt;
        };

        auto failures = inParallel (count, workers, [&] (size_t i)
        {
            if (auto refused = refusal (options, jobs[i], jobs, i))
                throw *refused;

            tracks[i] = std::make_unique<Track> (options, jobs[i], [&done, i] (double fraction) { done[i] = fraction; });
        });

        if (firstFailure (failures))
            return fail (failures);

        // A trial measures every file's output as the search needs it.
        const auto trial = [&] (Gains gains, bool truePeak)
        {
            std::vector<std::optional<LoudnessMeter>> meters (count);
            const auto trialFailures = inParallel (count, workers, [&] (size_t i) { meters[i].emplace (tracks[i]->trial (gains, truePeak)); });

            if (const auto first = firstFailure (trialFailures))
                throw *trialFailures[*first];

            Loudness album { 0.0, 0.0, 0.0, 0.0, -HUGE_VAL };
            std::vector<const LoudnessMeter*> all;
            for (auto& meter : meters)
            {
                all.push_back (&*meter);
                if (const auto result = meter->result(); result.truePeak > album.truePeak)
                {
                    album.truePeak = result.truePeak;
                    album.truePeakSamples = result.truePeakSamples;
                }
            }
            album.integrated = LoudnessMeter::integratedOf (all);
            return album;
        };

        // The album's input loudness, for the search to start from.
        std::optional<double> inputLufs;
        if (options.targetLufs.has_value())
        {
            std::vector<const LoudnessMeter*> inputs (count);
            const auto measureFailures = inParallel (count, workers, [&] (size_t i) { inputs[i] = &tracks[i]->measureInput(); });

            if (firstFailure (measureFailures))
                return fail (measureFailures);

            inputLufs = LoudnessMeter::integratedOf (inputs);
        }

        // Lossy files hold the limit after their codecs (CodecRounds): another round searches
        // again under a lower limit, and writes every file again.
        CodecRounds rounds (options, "the album", "; nothing was written");
        Trials trials;
        std::optional<Found> found;
        for (;;)
        {
            try
            {
                found = findGains (rounds.held, trial, "the album", "; nothing was written", inputLufs, &trials);
            }
            catch (const Failure& failure)
            {
                return fail (std::vector<std::optional<Failure>> (count, failure));
            }

            failures = inParallel (count, workers, [&] (size_t i) { reports[i] = tracks[i]->write (*found); });

            if (firstFailure (failures))
                break;

            try
            {
                if (rounds.holds (reports))
                {
                    failures = inParallel (count, workers, [&] (size_t i) { tracks[i]->keep(); reports[i] = rounds.total (reports[i]); });
                    break;
                }
            }
            catch (const Failure& failure)
            {
                return fail (std::vector<std::optional<Failure>> (count, failure));
            }

            inParallel (count, workers, [&] (size_t i) { tracks[i]->discard(); });
        }

        // A file that failed here has no figures to add to the album's.
        if (firstFailure (failures))
        {
            for (size_t i = 0; i < count; ++i)
                if (failures[i].has_value())
                    reports[i] = failed (jobs[i], *failures[i]);

            return std::nullopt;
        }

        AlbumReport album;
        album.inputDb = found->gains.inputDb;
        album.outputDb = found->gains.outputDb;
        album.renders = reports.front().renders;
        album.targetLufs = options.targetLufs;
        album.truePeakLimit = options.truePeakDbtp;

        std::vector<const LoudnessMeter*> in, out;
        album.outputTruePeak = -HUGE_VAL;
        for (size_t i = 0; i < count; ++i)
        {
            in.push_back (&tracks[i]->inputLoudness());
            out.push_back (&tracks[i]->outputLoudness());
            album.outputTruePeak = juce::jmax (album.outputTruePeak, reports[i].out.truePeak);
        }
        album.inputLufs = LoudnessMeter::integratedOf (in);
        album.outputLufs = LoudnessMeter::integratedOf (out);
        return album;
    }

    // --skip-existing: removes what a killed run left half-written, and fills in the report of
    // every output that the earlier report says stands as this run would make it. An album's
    // files share their gains, so it stands whole or is rendered whole. Returns the earlier
    // album's entry where it stands.
    juce::var findWhatStands (const Options& options, const juce::String& settings, const std::vector<Job>& jobs,
                              std::vector<juce::String>& inputSha256, std::vector<FileReport>& reports, size_t workers)
    {
        const EarlierReport earlier (options.json, settings);
        EarlierReport::removeLeftovers (options.json);

        std::vector<int> stood (jobs.size());
        inParallel (jobs.size(), workers, [&] (size_t i)
        {
            EarlierReport::removeLeftovers (jobs[i].output);
            inputSha256[i] = EarlierReport::sha256Of (jobs[i].input);

            // What would be refused is refused again, not taken as standing.
            if (refusal (options, jobs[i], jobs, i).has_value())
                return;

            reports[i].input = jobs[i].input;
            reports[i].output = jobs[i].output;
            stood[i] = earlier.stands (jobs[i], inputSha256[i], reports[i]);
        });

        // The album's gains were found for exactly the files it had.
        const auto allStand = std::count (stood.begin(), stood.end(), 1) == (std::ptrdiff_t) jobs.size() && earlier.numEntries() == (int) jobs.size();
        if (options.album && ! (allStand && earlier.album().isObject()))
        {
            for (auto& r : reports)
                r = {};
            return {};
        }

        return options.album ? earlier.album() : juce::var();
    }
}

int renderBatch (const Options& options)
{
    if (! options.outDir.isDirectory() && ! options.outDir.createDirectory())
        throw Failure { Failure::output, "cannot render into " + options.outDir.getFullPathName()
                                         + (options.outDir.exists() ? ": it is not a folder" : ": the folder cannot be made") };

    const auto inputs = audioFilesIn (options.inputs);
    const auto count = (size_t) inputs.size();
    std::vector<Job> jobs;
    std::vector<FileReport> reports (count);
    std::optional<AlbumReport> album;

    for (const auto& input : inputs)
        jobs.push_back ({ input, options.outDir.getChildFile (options.format.isEmpty() ? input.getFileName()
                                                                                    : input.getFileNameWithoutExtension() + "." + options.format), {} });

    // Each file's fraction done, from 0: the progress is drawn before every worker has begun.
    std::unique_ptr<std::atomic<double>[]> done (new std::atomic<double>[count]());
    std::atomic<size_t> finished { 0 };
    const auto numWorkers = (size_t) juce::jlimit (1, (int) count, options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
    const auto settings = EarlierReport::settingsOf (options);

    std::vector<juce::String> inputSha256 (count);
    juce::var earlierAlbum;
    if (options.skipExisting)
        earlierAlbum = findWhatStands (options, settings, jobs, inputSha256, reports, numWorkers);

    std::vector<bool> stands (count);
    for (size_t i = 0; i < count; ++i)
        stands[i] = reports[i].earlier.isObject();
    const auto standing = (size_t) std::count (stands.begin(), stands.end(), true);

    // --skip-existing keeps the report up to date as each file finishes, so that a batch
    // stopped half way leaves a report of what it finished. A worker's report is read by the
    // others only once it is finished, under the lock.
    std::mutex reportLock;
    std::vector<bool> reported (count);
    const auto reportFinished = [&] (size_t i)
    {
        reports[i].inputSha256 = inputSha256[i];
        if (! options.skipExisting)
            return;

        const std::scoped_lock lock (reportLock);
        reported[i] = true;
        std::vector<FileReport> finishedReports;
        for (size_t j = 0; j < count; ++j)
            if (reported[j] || stands[j])
                finishedReports.push_back (reports[j]);

        try
        {
            Report::writeJson (options.json, finishedReports, settings);
        }
        catch (const Failure& failure)
        {
            reports[i] = failed (jobs[i], failure);
        }
    };

    const auto work = [&]
    {
        if (options.album && standing < count)
        {
            album = renderAlbum (options, jobs, reports, done.get(), numWorkers);
            for (size_t i = 0; i < count; ++i)
                reports[i].inputSha256 = inputSha256[i];
            finished = count;
        }
        else
        {
            inParallel (count, numWorkers, [&] (size_t i)
            {
                const auto& job = jobs[i];

                if (stands[i])
                {
                    done[i] = 1.0;
                    ++finished;
                    return;
                }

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

                reportFinished (i);
                done[i] = 1.0;
                ++finished;
            });
        }

        juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    // The plug-ins are loaded and prepared on this thread, the message thread, while the workers
    // wait for it; between those calls it draws the progress.
    {
        ProgressBar bar (! options.quiet && isatty (2));
        juce::TimedCallback redraw ([&]
        {
            double sum = 0.0;
            for (size_t i = 0; i < count; ++i)
                sum += done[i];

            bar.update (sum / (double) count, juce::String ((int) finished) + " of " + juce::String ((int) count) + " files");
        });
        redraw.startTimer (100);

        std::thread coordinator (work);
        juce::MessageManager::getInstance()->runDispatchLoop();
        coordinator.join();
    }

    for (const auto& r : reports)
        if (r.failure.has_value())
            std::cerr << "brimstack-render: " << r.failure->message << "\n";

    if (! options.quiet)
    {
        const auto rendered = (size_t) std::count_if (reports.begin(), reports.end(), [] (const FileReport& r) { return ! r.failure.has_value(); });
        std::cout << rendered - standing << " of " << count << " files rendered into " << options.outDir.getFullPathName() << (options.album ? " as one album" : "")
                  << (standing > 0 ? ", " + juce::String ((int) standing) + " already there as asked" : juce::String()) << "\n";
        Report::printSummary (reports);

        if (album.has_value())
            Report::printAlbum (*album);
    }

    if (options.json != juce::File())
        Report::writeJson (options.json, reports, settings, album, earlierAlbum);

    return exitCode (reports);
}
